// Host build of the platform layer: the I2C bus with register models of the
// two I/O expanders and of the charger chips.
#include "plat_i2c.h"
#include "ql_i2c.h"
#include "sim_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace plat_sim {

// Register map of an expander: first input, output, polarity and
// configuration register, and the number of ports.
struct ExpMap {
    // Each register group takes one register per port, so a port's register is the group's first
    // number plus the port: output of port 2 on the 24-pin map is 4 + 2 = 6.
    uint8_t in, out, pol, cfg, ports;
};
static const ExpMap k_map24 = {0, 4, 8, 12, 3};
static const ExpMap k_map16 = {0, 2, 4, 6, 2};

static bool is_expander(const I2cDevice &d)
{
    return d.kind == DEV_EXPANDER24 || d.kind == DEV_EXPANDER16;
}

// Valid only after is_expander() has accepted the device, since any other kind would be given the
// 16-bit map.
static const ExpMap &exp_map(const I2cDevice &d)
{
    return d.kind == DEV_EXPANDER24 ? k_map24 : k_map16;
}

// Port levels before polarity: outputs show their output bit, inputs the outside.
static uint8_t port_raw(const I2cDevice &d, unsigned port)
{
    const ExpMap &m = exp_map(d);
    uint8_t cfg = d.regs[0][m.cfg + port];
    // A configuration bit of 1 makes the pin an input. With output 0xF0, configuration 0x0F and
    // outside levels 0x05 the port shows 0xF0 | 0x05 = 0xF5.
    return (uint8_t)((d.regs[0][m.out + port] & ~cfg) | (d.external[port] & cfg));
}

// An input pin asserts the interrupt while it differs from the level at the last read of its port.
// Outputs are masked off, and a pin that returns to its old level withdraws the interrupt without
// a read.
static bool int_asserted(const I2cDevice &d)
{
    const ExpMap &m = exp_map(d);
    for (unsigned p = 0; p < m.ports; p++)
        if ((port_raw(d, p) ^ d.in_snapshot[p]) & d.regs[0][m.cfg + p])
            return true;
    return false;
}

// The interrupt outputs are open drain, tied together onto one modem line.
void expander_update_int_locked(State &s)
{
    bool any = false;
    for (auto &kv : s.i2c)
        if (is_expander(kv.second) && int_asserted(kv.second))
            any = true;
    // The line is active low. Code that changes expander levels, snapshots or the device map must
    // call this function afterwards, still under the lock, or the modem line keeps a stale level.
    set_external_locked(s, PINNAME_PCM_IN, any ? 0 : 1);
}

// Builds a device in its power-on state. An expander starts with every pin an input and every
// output bit 1; the pointer and the fault settings take their defaults from the struct.
static I2cDevice make_device(DeviceKind kind)
{
    I2cDevice d;
    d.kind = kind;
    memset(d.regs, 0, sizeof d.regs);
    memset(d.external, 0xFF, sizeof d.external);
    if (kind == DEV_EXPANDER24 || kind == DEV_EXPANDER16) {
        const ExpMap &m = kind == DEV_EXPANDER24 ? k_map24 : k_map16;
        for (unsigned p = 0; p < m.ports; p++) {
            d.regs[0][m.out + p] = 0xFF;
            d.regs[0][m.cfg + p] = 0xFF;
        }
    }
    // The snapshot matches the outside levels set above, so a fresh expander has no interrupt
    // pending.
    for (unsigned p = 0; p < 3; p++)
        d.in_snapshot[p] = 0xFF;
    return d;
}

void i2c_defaults_locked(State &s)
{
    s.i2c.clear();
    s.i2c[0x22] = make_device(DEV_EXPANDER24);
    s.i2c[0x6b] = make_device(DEV_CHARGER_PAIR);
    s.i2c_init_fail = false;
    // Pin numbers are port * 16 + bit: 22 is port 1 bit 6, and 19 is port 1 bit 3.
    s.sel_pin22 = 22;
    s.sel_pin20 = 19;
    s.i2c_writes.clear();
    s.i2c_transfers.clear();
    s.exp_changes.clear();
    // Runs last because the line's level follows from the device map just rebuilt.
    expander_update_int_locked(s);
}

static int exp_pin_locked(const I2cDevice &d, unsigned pin)
{
    // The callers have already checked the port against the map, so this does no range check of
    // its own.
    unsigned port = pin >> 4, bit = pin & 7;
    return (port_raw(d, port) >> bit) & 1;
}

// The pair's select line: the 24-pin expander's when fitted, else the 16-bit one's.
int selected_chip_locked(State &s)
{
    auto e = s.i2c.find(0x22);
    unsigned pin = s.sel_pin22;
    if (e == s.i2c.end() || !is_expander(e->second)) {
        e = s.i2c.find(0x20);
        pin = s.sel_pin20;
    }
    // Without a usable expander or a port within its range there is no select level to read, and
    // chip 0 counts as selected.
    if (e == s.i2c.end() || !is_expander(e->second) || (pin >> 4) >= exp_map(e->second).ports)
        return 0;
    return exp_pin_locked(e->second, pin);
}

// Picks the register bank. A negative `which` follows the select line as the bus does, 0 or 1
// names a chip directly, and devices that are not a pair keep everything in bank 0.
static int chip_of(State &s, const I2cDevice &d, int which)
{
    if (d.kind != DEV_CHARGER_PAIR)
        return 0;
    return which < 0 ? selected_chip_locked(s) : (which ? 1 : 0);
}

// The register pointer: the 24-pin expander keeps its command byte, whose top
// bit asks for auto-increment within the bank of three ports; the 16-bit
// expander moves within its register pair; the chargers count up.
static uint8_t reg_of(const I2cDevice &d)
{
    return d.kind == DEV_EXPANDER24 ? (uint8_t)(d.ptr & 0x7f) : d.ptr;
}

static void advance(I2cDevice &d)
{
    if (d.kind == DEV_EXPANDER16) {
        // Flips between the two ports of a group: 6, 7, 6 and so on.
        d.ptr ^= 1;
    } else if (d.kind == DEV_EXPANDER24) {
        if (d.ptr & 0x80) {
            // Command 0x84 gives register 4 in bank 4, so the pointer runs 0x84, 0x85, 0x86 and
            // back to 0x84. Without the top bit it stays put, and further bytes go to the same
            // register.
            uint8_t r = d.ptr & 0x7f, base = r & (uint8_t)~3;
            d.ptr = (uint8_t)(0x80 | (base + ((r & 3) + 1) % 3));
        }
    } else {
        // The 8-bit pointer wraps from 255 to 0, which keeps it inside the 256 registers.
        d.ptr++;
    }
}

static uint8_t read_reg_locked(State &s, I2cDevice &d, uint8_t reg)
{
    if (is_expander(d)) {
        const ExpMap &m = exp_map(d);
        if (reg < m.ports) {
            uint8_t raw = port_raw(d, reg);
            d.in_snapshot[reg] = raw;  // reading a port clears its interrupt
            expander_update_int_locked(s);
            // Polarity changes only the value handed back: raw 0xF0 with polarity 0xFF reads as
            // 0x0F. The snapshot stays raw because int_asserted() compares raw levels.
            return (uint8_t)(raw ^ d.regs[0][m.pol + reg]);
        }
        return d.regs[0][reg];
    }
    // The select line is looked up for each byte, so a change of it takes effect at the next
    // register access.
    return d.regs[chip_of(s, d, -1)][reg];
}

// Logs the pins of a port whose outside level differs from before.
static void note_port_locked(State &s, uint8_t addr, const I2cDevice &d, unsigned port, uint8_t before)
{
    // The highest pin number is 2 * 16 + 7 = 39, below the 64 keys given to each address, so the
    // logs of two addresses never share a key.
    uint8_t after = port_raw(d, port), changed = (uint8_t)(before ^ after);
    for (unsigned bit = 0; bit < 8; bit++)
        if (changed & (1u << bit))
            s.exp_changes.add(addr * 64 + (int)(port * 16 + bit), ExpChange{now_us(), (after >> bit) & 1});
}

static void write_reg_locked(State &s, uint8_t addr, I2cDevice &d, uint8_t reg, uint8_t v)
{
    int which = d.kind == DEV_CHARGER_PAIR ? chip_of(s, d, -1) : -1;
    // Logged ahead of the read-only check, so a write to an input port shows up here although it
    // changes nothing.
    s.i2c_writes.add(addr, I2cWrite{now_us(), addr, reg, v, which});
    if (is_expander(d)) {
        const ExpMap &m = exp_map(d);
        if (reg < m.ports)
            return;  // input ports are read-only
        // An output or direction register moves what its port shows outside.
        int port = reg >= m.out && reg < m.out + m.ports ? reg - m.out
                   : reg >= m.cfg && reg < m.cfg + m.ports ? reg - m.cfg
                                                           : -1;
        // The old level must be taken before the register is stored, or no change would be found.
        // Polarity registers leave `port` at -1, as they do not move the pins.
        uint8_t before = port >= 0 ? port_raw(d, (unsigned)port) : 0;
        d.regs[0][reg] = v;
        if (port >= 0)
            note_port_locked(s, addr, d, (unsigned)port, before);
        // Turning an output into an input can expose a difference from the snapshot, so the
        // interrupt is worked out again.
        expander_update_int_locked(s);
        return;
    }
    d.regs[which < 0 ? 0 : which][reg] = v;
}

// Runs the messages in order and stops at the first one that is refused. The caller holds the lock
// and has checked that there is at least one message, since msgs[0] is read at once.
static int transfer_locked(State &s, struct i2c_msg *msgs, unsigned n)
{
    bool has_w = false, has_r = false;
    for (unsigned i = 0; i < n; i++)
        (msgs[i].flags & I2C_M_RD ? has_r : has_w) = true;
    // One record covers the whole transfer, filed under the first message's address, and counts as
    // failed until the loop has finished.
    I2cTransfer rec{now_us(), (uint8_t)msgs[0].addr, n, has_w, has_r, false};
    for (unsigned i = 0; i < n; i++) {
        struct i2c_msg &m = msgs[i];
        auto it = s.i2c.find((uint8_t)m.addr);
        // Each refused message uses up one count of `late`: with 2, two single-message transfers
        // fail and the third succeeds. `nack` refuses until it is switched off.
        if (it == s.i2c.end() || it->second.nack || it->second.late) {
            if (it != s.i2c.end() && it->second.late)
                it->second.late--;
            // Messages before the refused one have already taken effect and are not undone.
            s.i2c_transfers.add(rec.addr, rec);
            errno = ENXIO;
            return -1;
        }
        I2cDevice &d = it->second;
        if (m.flags & I2C_M_RD) {
            for (unsigned k = 0; k < m.len; k++) {
                m.buf[k] = read_reg_locked(s, d, reg_of(d));
                advance(d);
            }
        } else if (m.len > 0) {
            // The first byte written is the register pointer and the rest are data. The pointer
            // outlives the message, so a one-byte write followed by a read message reads from that
            // register on. An empty write leaves it alone.
            d.ptr = m.buf[0];
            for (unsigned k = 1; k < m.len; k++) {
                write_reg_locked(s, (uint8_t)m.addr, d, reg_of(d), m.buf[k]);
                advance(d);
            }
        }
    }
    rec.ok = true;
    s.i2c_transfers.add(rec.addr, rec);
    return (int)n;
}

// Replaces a device already at this address, dropping its registers and fault settings.
void i2c_attach(uint8_t addr, DeviceKind kind)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.i2c[addr] = make_device(kind);
    expander_update_int_locked(s);
}

void i2c_detach(uint8_t addr)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.i2c.erase(addr);
    // The removed expander may have been the one holding the interrupt line low.
    expander_update_int_locked(s);
}

bool i2c_present(uint8_t addr)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.i2c.count(addr) != 0;
}

void i2c_nack(uint8_t addr, bool on)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.i2c.find(addr);
    if (it != s.i2c.end())
        it->second.nack = on;
}

void i2c_late(uint8_t addr, unsigned n)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.i2c.find(addr);
    if (it != s.i2c.end())
        it->second.late = n;
}

void i2c_init_fail(bool fail)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.i2c_init_fail = fail;
}

// Looks at a register without touching the bus: nothing is logged, the pointer stays, and reading
// an input port leaves its interrupt pending, unlike read_reg_locked().
uint8_t i2c_reg(uint8_t addr, uint8_t reg, int which)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.i2c.find(addr);
    if (it == s.i2c.end())
        return 0;
    I2cDevice &d = it->second;
    if (is_expander(d) && reg < exp_map(d).ports)
        return (uint8_t)(port_raw(d, reg) ^ d.regs[0][exp_map(d).pol + reg]);
    return d.regs[chip_of(s, d, which)][reg];
}

void i2c_set_reg(uint8_t addr, uint8_t reg, uint8_t value, int which)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.i2c.find(addr);
    if (it == s.i2c.end())
        return;
    I2cDevice &d = it->second;
    if (is_expander(d) && reg < exp_map(d).ports) {
        uint8_t before = port_raw(d, reg);
        d.external[reg] = value;  // an input port: what the outside applies
        note_port_locked(s, addr, d, reg, before);
    } else {
        d.regs[chip_of(s, d, which)][reg] = value;
    }
    if (is_expander(d))
        expander_update_int_locked(s);
}

// Takes the same path as the program's own transfers, so it is logged, moves the pointer and can
// be refused.
bool i2c_bus_write(uint8_t addr, uint8_t reg, uint8_t value)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    uint8_t buf[2] = {reg, value};
    struct i2c_msg m = {addr, 0, 2, buf};
    return transfer_locked(s, &m, 1) == 1;
}

std::vector<I2cWrite> i2c_write_log(int addr)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.i2c_writes.get(addr);
}

std::vector<I2cTransfer> i2c_transfer_log()
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // A negative key merges the logs of all addresses, oldest first.
    return s.i2c_transfers.get(-1);
}

void i2c_logs_clear()
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.i2c_writes.clear();
    s.i2c_transfers.clear();
    s.exp_changes.clear();
}

// Returns null for an absent device, another kind or a port out of range. The pointer is good only
// while the lock is held, as detaching erases the entry.
static I2cDevice *expander_locked(State &s, uint8_t addr, unsigned pin)
{
    auto it = s.i2c.find(addr);
    if (it == s.i2c.end() || !is_expander(it->second) || (pin >> 4) >= exp_map(it->second).ports)
        return nullptr;
    return &it->second;
}

void expander_set_input(uint8_t addr, unsigned pin, int level)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    I2cDevice *d = expander_locked(s, addr, pin);
    if (!d)
        return;
    uint8_t mask = (uint8_t)(1u << (pin & 7));
    uint8_t before = port_raw(*d, pin >> 4);
    if (level)
        d->external[pin >> 4] |= mask;
    else
        d->external[pin >> 4] &= (uint8_t)~mask;
    note_port_locked(s, addr, *d, pin >> 4, before);
    expander_update_int_locked(s);
}

std::vector<ExpChange> expander_log(uint8_t addr, unsigned pin)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.exp_changes.get(addr * 64 + (int)pin);
}

// Gives the level on the pin before polarity, or -1 when there is no such pin.
int expander_pin(uint8_t addr, unsigned pin)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    I2cDevice *d = expander_locked(s, addr, pin);
    return d ? exp_pin_locked(*d, pin) : -1;
}

bool expander_is_output(uint8_t addr, unsigned pin)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    I2cDevice *d = expander_locked(s, addr, pin);
    return d && !((d->regs[0][exp_map(*d).cfg + (pin >> 4)] >> (pin & 7)) & 1);
}

bool expander_int_asserted(uint8_t addr)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.i2c.find(addr);
    return it != s.i2c.end() && is_expander(it->second) && int_asserted(it->second);
}

// The pin is stored unchecked; selected_chip_locked() falls back to chip 0 if its port does not
// exist.
void charger_select_pin(uint8_t expander_addr, unsigned pin)
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    (expander_addr == 0x20 ? s.sel_pin20 : s.sel_pin22) = pin;
}

int charger_selected()
{
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return selected_chip_locked(s);
}

}  // namespace plat_sim

using namespace plat_sim;

extern "C" int Ql_I2C_Init(unsigned char nNo)
{
    State &s = st();
    {
        // The lock covers only the check of the settings and is released before the file is
        // opened.
        std::lock_guard<std::mutex> g(s.mu);
        if (s.i2c_init_fail || nNo != 2)
            return -1;
    }
    // Callers get a real descriptor that they can close; the transfers themselves never go through
    // it.
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

// Checks the arguments before taking the lock, so a rejected call leaves no trace in the transfer
// log. The descriptor only has to be positive; it does not choose a bus.
int plat_i2c_rdwr(int file, struct i2c_msg *msgs, unsigned int nmsgs)
{
    if (file <= 0) {
        errno = EBADF;
        return -1;
    }
    if (!msgs || nmsgs == 0 || nmsgs > 42) {
        errno = EINVAL;
        return -1;
    }
    for (unsigned i = 0; i < nmsgs; i++)
        if (msgs[i].len > 0 && !msgs[i].buf) {
            errno = EINVAL;
            return -1;
        }
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return transfer_locked(s, msgs, nmsgs);
}
