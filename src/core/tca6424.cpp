// The board-pin layer over the I2C bus and the modem's GPIO lines.
#include "core/tca6424.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "core/device.h"
#include "core/ledbeep.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "controller/radio.h"
#include "plat_clock.h"
#include "plat_i2c.h"

// Turns requests for a logical board pin into I2C register writes on the expander or into levels
// on modem GPIO lines. Detection first finds the expander; a pin request then goes through the
// family's pin map on a 0x20 board, and to the same-numbered expander pin otherwise. The set-ups,
// reset pulses and power switches work on top of this, so the expander address, DevTypeNum and
// i2c_file have to be set beforehand. One mutex guards the bus, and a bit change holds it from
// read to write, so threads changing pins of one port cannot undo each other.
pthread_mutex_t i2c_set_bit_muext = PTHREAD_MUTEX_INITIALIZER;
// The starting values are those of family 1. On a 0x20 board they are looked up in the map like
// other logical pins, so 19 lands on expander pin 20 and 20 on expander pin 21.
TCA_PIN PIN_BAT1 = (TCA_PIN)19, PIN_BAT2 = (TCA_PIN)20;

/* ---------------- register layer ---------------- */

void init_i2c_set_bit_muext(void)
{
    // The mutex is initialised statically, so a transfer made before this
    // call is guarded too; nothing more to do here.
}

// One write message {reg, value}; true on success. The caller holds the mutex.
static bool xfer_write(int file, uint8_t addr, uint8_t reg, uint8_t value)
{
    uint8_t buf[2] = {reg, value};
    struct i2c_msg msg;
    msg.addr = addr;
    msg.flags = 0;
    msg.len = 2;
    msg.buf = buf;
    // The result is compared with the number of messages sent, so anything but one completed
    // message counts as a failure.
    return plat_i2c_rdwr(file, &msg, 1) == 1;
}

// Register byte, then one byte read, as one combined transfer; true on success.
static bool xfer_read(int file, uint8_t addr, uint8_t reg, uint8_t *val)
{
    // The byte lands in a local first, so a failed transfer leaves *val as it was.
    uint8_t r = reg, v = 0;
    struct i2c_msg msgs[2];
    msgs[0].addr = addr;
    msgs[0].flags = 0;
    msgs[0].len = 1;
    msgs[0].buf = &r;
    msgs[1].addr = addr;
    msgs[1].flags = I2C_M_RD;
    msgs[1].len = 1;
    msgs[1].buf = &v;
    if (plat_i2c_rdwr(file, msgs, 2) != 2)
        return false;
    *val = v;
    return true;
}

int set_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char value)
{
    pthread_mutex_lock(&i2c_set_bit_muext);
    bool ok = xfer_write(file, addr, reg, value);
    // errno is saved before the unlock and the printf, either of which may change it, and put back
    // just for perror.
    int err = errno;
    pthread_mutex_unlock(&i2c_set_bit_muext);
    if (!ok) {
        printf("\r\n set addr:0x%02x reg:0x%02x value:0x%02x\r\n", addr, reg, value);
        errno = err;
        perror("Unable to send data");
        return 1;
    }
    return 0;
}

int get_i2c_register(int file, unsigned char addr, unsigned char reg, unsigned char *val)
{
    pthread_mutex_lock(&i2c_set_bit_muext);
    // Reading into a local lets a caller pass a null val, which makes this a plain check that the
    // chip answers.
    uint8_t v = 0;
    bool ok = xfer_read(file, addr, reg, &v);
    int err = errno;
    pthread_mutex_unlock(&i2c_set_bit_muext);
    if (!ok) {
        printf("\r\n get addr:0x%02x reg:0x%02x\r\n", addr, reg);
        errno = err;
        perror("Unable to send data");
        return 1;
    }
    if (val != NULL)
        *val = v;
    return 0;
}

int set_i2c_register_bit(int file, unsigned char addr, unsigned char reg, unsigned char bit,
                         unsigned char value)
{
    // Example: bit 2 with value 1 gives mask 0x04 and want 0x04. If the register reads 0x10, the
    // bit differs and 0x14 is written; if it reads 0x14, nothing is written. A nonzero value of
    // any size counts as 1.
    const uint8_t mask = (uint8_t)(1u << (bit & 7));
    const uint8_t want = value != 0 ? mask : 0;
    uint8_t cur = 0;
    int failed_line = 0;
    bool write_failed = false;
    int err = 0;
    uint8_t out = 0;

    // The lock spans the read and the write. If it were dropped between them, another thread could
    // change a second bit of the same register and this write would put the old value back. The
    // transfer helpers are called directly because set_i2c_register and get_i2c_register would
    // lock the mutex again.
    pthread_mutex_lock(&i2c_set_bit_muext);
    if (!xfer_read(file, addr, reg, &cur)) {
        failed_line = __LINE__;
        err = errno;
    } else if ((cur & mask) != want) {
        out = (uint8_t)((cur & ~mask) | want);
        if (!xfer_write(file, addr, reg, out)) {
            failed_line = __LINE__;
            write_failed = true;
            err = errno;
        }
    }
    pthread_mutex_unlock(&i2c_set_bit_muext);

    // The messages are printed after the unlock, so slow console output does not hold up other
    // users of the bus.
    if (failed_line == 0)
        return 0;
    if (write_failed)
        printf("\r\n set addr:0x%02x reg:0x%02x value:0x%02x %d\r\n", addr, reg, out, failed_line);
    else
        printf("\r\n get addr:0x%02x reg:0x%02x %d\r\n", addr, reg, failed_line);
    errno = err;
    perror("Unable to send data");
    return 1;
}

/* ---------------- detection ---------------- */

// The expander's enable line on family-1 boards.
static void expander_enable_line(void)
{
    Ql_GPIO_Init(PINNAME_GPIO5, PINDIRECTION_OUT, PINLEVEL_HIGH, PINPULLSEL_PULLUP);
    Ql_GPIO_SetLevel(PINNAME_GPIO5, PINLEVEL_HIGH);
}

// A detection read: a chip that is not fitted is no fault, so nothing is printed.
static bool probe_register(int file, uint8_t addr)
{
    // Register 0 is the first input port on both expander types, and reading it changes no pin.
    uint8_t v = 0;
    pthread_mutex_lock(&i2c_set_bit_muext);
    bool ok = xfer_read(file, addr, 0, &v);
    pthread_mutex_unlock(&i2c_set_bit_muext);
    return ok;
}

// The registers and masks follow from the pin numbers. On 0x22, PIN_DC_Detect is 32, so port 2 bit
// 0, mask 0x01; on 0x20 it maps to expander pin 18, so port 1 bit 2, mask 0x04. When neither chip
// answers, the four values keep what they held.
uint8_t io_extend_detect_pass(int file)
{
    uint8_t found = 0;
    if (probe_register(file, EXP24_ADDR)) {
        found = EXP24_ADDR;
        DC_Detect_reg = 2;
        DC_Detect_pin = 0x01;
        DC_Flag_reg = 2;
        DC_Flag_pin = 0x80;
    }
    if (probe_register(file, EXP16_ADDR)) {
        found = EXP16_ADDR;
        DC_Detect_reg = 1;
        DC_Detect_pin = 0x04;
        DC_Flag_reg = 0;
        DC_Flag_pin = 0x80;
    }
    // The enable is driven after the two probes, so on a board whose expander was off, the
    // earliest pass that can find it is the next one.
    if (DevTypeNum == TOVIK_DEV)
        expander_enable_line();
    return found;
}

uint8_t detect_addr_io_extend(int file)
{
    // Each failed pass costs 500 ms, so after 21 of them, about 10.5 seconds, the inner loop takes
    // over and this call no longer returns. Code after it can therefore rely on a nonzero address.
    for (unsigned failed = 0;; failed++) {
        uint8_t addr = io_extend_detect_pass(file);
        if (addr != 0)
            return addr;
        printf("wait for io_extend i2c init...\r");
        plat_sleep_ms(500);
        // GPIO5 is the expander's enable only on family 1, where each pass
        // already drives it; elsewhere it is the system-off line or the
        // Bluetooth reset, so it is left alone. A unit whose family is not yet
        // known may be a family-1 board: it gets the enable after 4 passes.
        if (failed == 3 && (DevTypeNum < TOVIK_DEV || DevTypeNum > SEPPA_DEV))
            expander_enable_line();
        if (failed + 1 >= 21) {
            for (;;) {
                printf("io_extend i2c init failed...\r");
                plat_sleep_ms(1000);
            }
        }
    }
}

uint8_t poweric_detect_pass(int file)
{
    static const uint8_t addrs[] = {POWERIC_ADDR_A, POWERIC_ADDR_B, POWERIC_ADDR_SINGLE};
    uint8_t found = 0;
    // The loop does not stop at the first answer, so the order of the table sets the priority: if
    // 0x6a and 0x5c both answer, 0x5c is returned.
    for (uint8_t a : addrs)
        if (probe_register(file, a))
            found = a;
    return found;
}

// Unlike the expander search, this one gives up after about 10.5 seconds and returns a default, so
// a returned address does not prove that the chip answered.
uint8_t detect_addr_poweric(int file)
{
    for (unsigned failed = 0; failed < 21; failed++) {
        uint8_t addr = poweric_detect_pass(file);
        if (addr != 0)
            return addr;
        printf("wait for poweric i2c init...\r");
        plat_sleep_ms(500);
    }
    return POWERIC_ADDR_B;
}

/* ---------------- pins ---------------- */

void io_extend_config(unsigned pin, STAT_INOUT inout, STAT_HIGHLOW hl)
{
    // Descriptor 0 stands for a bus that has not been opened.
    if (i2c_file == 0) {
        printf("i2c_file open err");
        return;
    }
    uint8_t out_base, cfg_base;
    unsigned ports;
    if (io_extend_chip_addr == EXP16_ADDR) {
        out_base = EXP16_REG_OUTPUT;
        cfg_base = EXP16_REG_CONFIG;
        ports = 2;
    } else {
        out_base = EXP24_REG_OUTPUT;
        cfg_base = EXP24_REG_CONFIG;
        ports = 3;
    }
    // Pins are port * 16 + bit with bits 0 to 7: anything else would alias
    // another pin or address a register the expander does not have.
    if ((pin & 8) != 0 || (pin >> 4) >= ports) {
        printf("io_extend pin %u refused: no such pin on expander 0x%02x\r\n", pin,
               io_extend_chip_addr);
        return;
    }
    // Example: pin 18 is port 1, bit 2. On the 0x20 expander that is output register 3 and
    // configuration register 7; on the 0x22 one, registers 5 and 13.
    const uint8_t port = (uint8_t)(pin >> 4), bit = (uint8_t)(pin & 7);
    // A configuration bit of 1 makes the pin an input. The requested level is ignored here and the
    // output register stays unchanged.
    if (inout == TCA_PIN_INPUT) {
        set_i2c_register_bit(i2c_file, io_extend_chip_addr, (uint8_t)(cfg_base + port), bit, 1);
        return;
    }
    // The level is written before the direction, so a pin that turns from input to output comes up
    // at the requested level instead of briefly showing the old output bit. With TCA_PIN_DEFAULT
    // the old bit is kept, and with TCA_PIN_PUTDEF the direction is.
    if (hl == TCA_PIN_HIGH)
        set_i2c_register_bit(i2c_file, io_extend_chip_addr, (uint8_t)(out_base + port), bit, 1);
    else if (hl == TCA_PIN_LOW)
        set_i2c_register_bit(i2c_file, io_extend_chip_addr, (uint8_t)(out_base + port), bit, 0);
    if (inout == TCA_PIN_OUTPUT)
        set_i2c_register_bit(i2c_file, io_extend_chip_addr, (uint8_t)(cfg_base + port), bit, 0);
}

// With TCA_PIN_PUTDEF no initialisation is made, so the line must already be an output for the
// level to take effect. An output request with TCA_PIN_DEFAULT initialises the line high and sets
// no level afterwards.
void do20_pin_ctr(Enum_PinName pinName, STAT_INOUT inout, STAT_HIGHLOW hl)
{
    if (inout == TCA_PIN_OUTPUT)
        Ql_GPIO_Init(pinName, PINDIRECTION_OUT, hl == TCA_PIN_HIGH ? PINLEVEL_LOW : PINLEVEL_HIGH,
                     PINPULLSEL_PULLUP);
    else if (inout == TCA_PIN_INPUT)
        Ql_GPIO_Init(pinName, PINDIRECTION_IN, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    if (hl == TCA_PIN_HIGH)
        Ql_GPIO_SetLevel(pinName, PINLEVEL_LOW);
    else if (hl == TCA_PIN_LOW)
        Ql_GPIO_SetLevel(pinName, PINLEVEL_HIGH);
}

// Columns of the 0x20 map: family 1, families 2 and 3, IS_Q71, family 4.
enum { COL_TOVIK = 0, COL_MARLO = 1, COL_Q71 = 2, COL_SEPPA = 3 };

// Rows are found by number, so names that share a value share a row: PIN_OCB and RST_CP are both
// 35.
typedef struct {
    int pin;
    PinMapEntry col[4];
} PinMapRow;

// E names an expander pin, G a modem line driven inverted, GP a modem line driven as requested,
// and NO a pin whose requests are dropped on that board.
#define E(n) {PINMAP_EXPANDER, n}
#define G(n) {PINMAP_GPIO, PINNAME_##n}
#define GP(n) {PINMAP_GPIO_PLAIN, PINNAME_##n}
#define NO {PINMAP_NONE, 0}
// Pins without a row, such as PIN_SEL_DB, PIN_LED and PIN_NULL3, are dropped on 0x20 boards as if
// marked NO. In the family-1 column, PIN_MARLO_BAT2 and PIN_MARLO_BAT1 both land on expander pin
// 21, so a write to one changes the other.
static const PinMapRow tpt_map[] = {
    {PIN_OFF_SYS, {E(2), E(2), GP(GPIO5), E(2)}},
    {PIN_GNSS_RST, {E(4), E(4), G(SPI_CLK), E(4)}},
    {PIN_BT_Reset, {E(1), G(GPIO5), E(1), E(1)}},
    {PIN_SEL_USB, {E(6), E(6), E(6), E(6)}},
    {PIN_GRO_EN, {G(SDC1_CMD), G(SDC1_CMD), NO, G(SDC1_CMD)}},
    {PIN_nRST, {NO, E(1), E(3), E(3)}},
    {PIN_UART2_EN, {E(22), E(20), E(20), E(20)}},
    {PIN_USB_UART, {E(5), E(5), E(5), E(5)}},
    {PIN_Done, {E(0), E(0), E(0), E(0)}},
    {PIN_BAT3, {E(20), E(23), E(23), E(23)}},
    {PIN_MARLO_BAT2, {E(21), E(22), E(22), E(22)}},
    {PIN_MARLO_BAT1, {E(21), E(21), E(21), E(21)}},
    {PIN_SEL_I2C, {E(19), E(19), NO, E(19)}},
    {PIN_DC_Detect, {E(18), E(18), NO, E(18)}},
    {PIN_GNSS_ON, {E(17), E(17), E(16), E(16)}},
    {PIN_CHG_EN, {E(16), E(16), NO, E(16)}},
    {PIN_OCB, {G(SDC1_DATA3), G(SDC1_DATA3), E(18), G(SDC1_DATA3)}},
    {PIN_ON_QCDET, {G(SDC1_DATA2), G(SDC1_DATA2), E(7), E(7)}},
    {PIN_BOOST_EN, {E(3), E(3), NO, E(3)}},
    {PIN_DC_Flag, {E(7), E(7), NO, E(7)}},
};
#undef E
#undef G
#undef GP
#undef NO

PinMapEntry tpt_pin_map(uint32_t family, uint8_t q71, int pin)
{
    int col;
    // The q71 flag counts just for MARLO_DEV; with another family it has no effect on the column.
    // A family outside the four gets PINMAP_NONE for whatever pin is asked.
    if (family == MARLO_DEV && q71)
        col = COL_Q71;
    else if (family == TOVIK_DEV)
        col = COL_TOVIK;
    else if (family == MARLO_DEV || family == OMRIK_DEV)
        col = COL_MARLO;
    else if (family == SEPPA_DEV)
        col = COL_SEPPA;
    else
        return PinMapEntry{PINMAP_NONE, 0};
    for (const PinMapRow &r : tpt_map)
        if (r.pin == pin)
            return r.col[col];
    return PinMapEntry{PINMAP_NONE, 0};
}

void tca6424_pin_config(TCA_PIN pin, STAT_INOUT inout, STAT_HIGHLOW hl)
{
    // On the 24-pin expander the logical numbers are already port * 16 + bit. PIN_CHG_EN, 34, is
    // port 2 bit 2 there, while the map sends it to pin 16 on a family-1 0x20 board.
    if (io_extend_chip_addr != EXP16_ADDR) {
        io_extend_config((unsigned)pin, inout, hl);
        return;
    }
    PinMapEntry e = tpt_pin_map(DevTypeNum, IS_Q71, (int)pin);
    switch (e.kind) {
    case PINMAP_EXPANDER:
        io_extend_config((unsigned)e.target, inout, hl);
        break;
    case PINMAP_GPIO:
        do20_pin_ctr((Enum_PinName)e.target, inout, hl);
        break;
    case PINMAP_GPIO_PLAIN:
        // The inversion here cancels the one of do20_pin_ctr; a keep request
        // drives the line low.
        do20_pin_ctr((Enum_PinName)e.target, inout, hl == TCA_PIN_HIGH ? TCA_PIN_LOW : TCA_PIN_HIGH);
        break;
    case PINMAP_NONE:
        break;
    }
}

/* ---------------- set-ups ---------------- */

// Every expander pin an input, with plain writes.
static void all_pins_input(void)
{
    // These are the configuration registers of each type, and 0xFF makes eight pins inputs at
    // once. The set-ups call this first, then turn the pins they use into outputs one by one, so
    // pins they leave out stay inputs.
    if (io_extend_chip_addr == EXP16_ADDR) {
        set_i2c_register(i2c_file, io_extend_chip_addr, 6, 0xFF);
        set_i2c_register(i2c_file, io_extend_chip_addr, 7, 0xFF);
    } else {
        set_i2c_register(i2c_file, io_extend_chip_addr, 12, 0xFF);
        set_i2c_register(i2c_file, io_extend_chip_addr, 13, 0xFF);
        set_i2c_register(i2c_file, io_extend_chip_addr, 14, 0xFF);
    }
}

static void out_low(TCA_PIN pin) { tca6424_pin_config(pin, TCA_PIN_OUTPUT, TCA_PIN_LOW); }
static void out_high(TCA_PIN pin) { tca6424_pin_config(pin, TCA_PIN_OUTPUT, TCA_PIN_HIGH); }
static void channel_clear(int ch) { LED_BEEP_CTR(ch, 0, 0, 0); }

int init_i2c_tca6424L_tovik(void)
{
    // These are set before the pins are driven, since the calls below use them.
    PIN_BAT1 = (TCA_PIN)19;
    PIN_BAT2 = (TCA_PIN)20;
    all_pins_input();
    out_low(PIN_OFF_SYS);
    out_low(PIN_GNSS_RST);
    out_low(PIN_BT_Reset);
    out_low(PIN_SEL_USB);
    out_low(PIN_GRO_EN);
    out_low(PIN_UART2_EN);
    out_low(PIN_USB_UART);
    out_low(PIN_Done);
    out_high(PIN_BAT1);
    channel_clear(LED_TOVIKLED_BAT1);
    out_low(PIN_BAT2);
    channel_clear(LED_TOVIKLED_BAT2);
    // On a 0x20 board this pin shares expander pin 21 with PIN_BAT2, which was just set low, so
    // raising it there would undo that.
    if (io_extend_chip_addr == EXP24_ADDR)
        out_high(PIN_MARLO_BAT1);
    // Makes the pin an output but leaves its level bit alone.
    tca6424_pin_config(PIN_SEL_I2C, TCA_PIN_OUTPUT, TCA_PIN_DEFAULT);
    out_high(PIN_CHG_EN);
    out_high(PIN_OCB);
    out_low(PIN_ON_QCDET);
    return 0;
}

int init_i2c_tca6424L_marlo(void)
{
    printf("I2C_TCA6424_GPIO_INIT ");
    PIN_BAT1 = (TCA_PIN)21;
    PIN_BAT2 = (TCA_PIN)20;
    all_pins_input();
    out_low(PIN_OFF_SYS);
    out_low(PIN_BT_Reset);
    out_low(PIN_SEL_USB);
    out_high(PIN_GRO_EN);
    out_low(PIN_nRST);
    out_low(PIN_USB_UART);
    out_low(PIN_Done);
    out_low(PIN_BAT1);
    channel_clear(LED_MARLOLED_BAT1);
    out_low(PIN_BAT2);
    channel_clear(LED_MARLOLED_BAT2);
    out_low(PIN_BAT3);
    channel_clear(LED_MARLOLED_BAT3);
    // PIN_UART2_EN and PIN_BAT4 are the same number, 7, which is why the fourth battery LED's
    // channel is cleared next to it.
    out_low(PIN_UART2_EN);
    channel_clear(LED_MARLOLED_BAT4);
    tca6424_pin_config(PIN_SEL_I2C, TCA_PIN_OUTPUT, TCA_PIN_DEFAULT);
    // On a 0x20 expander these three pins have no map row, so there just the channel calls have an
    // effect.
    if (DevTypeNum == OMRIK_DEV) {
        out_low(PIN_SEL_DB);
        channel_clear(LED_OMRIK_LED_BLE);
        out_low(PIN_LED);
        channel_clear(LED_OMRIK_LED_BAT1);
        out_low(PIN_NULL3);
        channel_clear(LED_OMRIK_LED_BAT2);
        Mult_LED_BEEP_CTR(0x780e, 0, 0, 0);
    }
    out_high(PIN_CHG_EN);
    out_high(PIN_OCB);
    out_low(PIN_ON_QCDET);
    return 0;
}

// Works with physical pin numbers and bypasses the map. Pins 4 and 16 are not touched after the
// reset to inputs; OEM_HWRESET later makes pin 4 an output itself.
int init_i2c_tca6424L_seppa(void)
{
    all_pins_input();
    static const unsigned low_outputs[] = {0, 1, 2, 3, 5, 6, 7};
    for (unsigned p : low_outputs)
        io_extend_config(p, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    io_extend_config(17, TCA_PIN_INPUT, TCA_PIN_DEFAULT);
    // Pin 18 gets a 10 ms low pulse and then stays high.
    io_extend_config(18, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    plat_sleep_ms(10);
    io_extend_config(18, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    static const struct {
        unsigned pin;
        int ch;
    } leds[] = {{19, LED_SEPPA_LED_BATA2}, {20, LED_SEPPA_LED_BATA1}, {21, LED_SAT},
                {23, LED_RTK},             {22, LED_STATIC}};
    for (const auto &l : leds) {
        io_extend_config(l.pin, TCA_PIN_OUTPUT, TCA_PIN_LOW);
        channel_clear(l.ch);
    }
    return 0;
}

// A negative channel means the line has no LED channel to clear.
static void gpio_out_low(Enum_PinName pin, int channel)
{
    Ql_GPIO_Init(pin, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    if (channel >= 0)
        channel_clear(channel);
}

// Directions set here can be changed again by a family set-up. On a 0x20 board of family 2 or 3,
// init_i2c_tca6424L_marlo turns lines made inputs here into outputs through the pin map, so it has
// to come after this function.
void Crale_gpio_init(void)
{
    const uint32_t fam = DevTypeNum;
    const bool fam2to4 = fam >= MARLO_DEV && fam <= SEPPA_DEV;
    Ql_GPIO_Init(PINNAME_GPIO3, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    Ql_GPIO_Init(PINNAME_GPIO4, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_PULLUP);
    Ql_GPIO_Init(PINNAME_USIM_PRESENCE, PINDIRECTION_IN, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    Ql_GPIO_Init(PINNAME_PCM_OUT, PINDIRECTION_IN, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    channel_clear(BEEP);
    Ql_GPIO_Init(PINNAME_PCM_CLK, PINDIRECTION_OUT, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    Ql_GPIO_Init(PINNAME_SPI_CS_N, PINDIRECTION_IN, PINLEVEL_LOW, PINPULLSEL_DISABLE);
    Ql_GPIO_Init(PINNAME_GPIO6, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    if (fam == TOVIK_DEV) {
        // On a 0x20 board these two lines carry PIN_OCB and PIN_ON_QCDET, so they are outputs.
        // With the 24-pin expander those signals are expander pins and the lines are inputs.
        Enum_PinDirection dir =
            io_extend_chip_addr == EXP16_ADDR ? PINDIRECTION_OUT : PINDIRECTION_IN;
        Ql_GPIO_Init(PINNAME_SDC1_DATA3, dir, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
        Ql_GPIO_Init(PINNAME_SDC1_DATA2, dir, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    }
    if (fam >= TOVIK_DEV && fam <= SEPPA_DEV)
        gpio_out_low(PINNAME_SDC1_DATA1, LED_SAT);
    // The SDC1_DATA0 and SDC1_CLK lines feed different LEDs per family: RTK is on CLK for families
    // 1 and 2 but on DATA0 for family 3.
    if (fam == TOVIK_DEV) {
        gpio_out_low(PINNAME_SDC1_DATA0, LED_TOVIKLED2);
        gpio_out_low(PINNAME_SDC1_CLK, LED_RTK);
    } else if (fam == MARLO_DEV) {
        gpio_out_low(PINNAME_SDC1_DATA0, LED_STATIC);
        gpio_out_low(PINNAME_SDC1_CLK, LED_RTK);
    } else if (fam == OMRIK_DEV) {
        gpio_out_low(PINNAME_SDC1_DATA0, LED_RTK);
        gpio_out_low(PINNAME_SDC1_CLK, LED_STATIC);
        gpio_out_low(PINNAME_SDC1_CMD, LED_OMRIK_RED_SAT);
    }
    if (fam2to4) {
        Ql_GPIO_Init(PINNAME_GPIO1, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
        Ql_GPIO_SetLevel(PINNAME_GPIO1, PINLEVEL_LOW);
        Ql_GPIO_Init(PINNAME_SPI_CLK, PINDIRECTION_OUT, PINLEVEL_LOW, PINPULLSEL_DISABLE);
        Ql_GPIO_SetLevel(PINNAME_SPI_CLK, PINLEVEL_LOW);
    }
    // On these boards SDC1_DATA2 ends as a low output and SDC1_DATA3 is left alone, as their map
    // puts PIN_OCB and PIN_ON_QCDET on the expander.
    if (fam == MARLO_DEV && IS_Q71) {
        Ql_GPIO_Init(PINNAME_SDC1_DATA2, PINDIRECTION_OUT, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
        Ql_GPIO_SetLevel(PINNAME_SDC1_DATA2, PINLEVEL_LOW);
    } else if (fam2to4) {
        Ql_GPIO_Init(PINNAME_SDC1_DATA3, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
        Ql_GPIO_Init(PINNAME_SDC1_DATA2, PINDIRECTION_IN, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    }
}

/* ---------------- pulses and switches ---------------- */

void OEM_HWRESET(void)
{
    tca6424_pin_config(PIN_GNSS_RST, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    plat_sleep_ms(10);
    tca6424_pin_config(PIN_GNSS_RST, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
}

// Changes just the level, so the family set-up must have made the pin an output before. The low
// phase lasts 100 ms.
void BT_PL_init(void)
{
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_LOW);
    plat_sleep_ms(100);
    tca6424_pin_config(PIN_BT_Reset, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
}

// A 10 ms high pulse that ends at the low level the set-ups give this pin.
void Crale_WatchDog(void)
{
    tca6424_pin_config(PIN_Done, TCA_PIN_PUTDEF, TCA_PIN_HIGH);
    plat_sleep_ms(10);
    tca6424_pin_config(PIN_Done, TCA_PIN_PUTDEF, TCA_PIN_LOW);
}

// The wait applies just when the recorded state goes from off to on: 1800 ms for radio types 2 to
// 5, 3000 ms for others. The new state is recorded after the wait, so code that reads it sees the
// radio as on once that time has passed.
void Crale_RadioCtrl(unsigned char Radio_enable)
{
    tca6424_pin_config(PIN_nRST, TCA_PIN_PUTDEF, Radio_enable ? TCA_PIN_HIGH : TCA_PIN_LOW);
    uint8_t type = GetRadioType();
    if (Radio_enable == 1 && GetRadio_Enable() == 0)
        plat_sleep_ms(type >= 2 && type <= 5 ? 1800 : 3000);
    SetRadio_Enable(Radio_enable);
}

// Switches the line without the wait and without recording the state. After switching off this
// way, a Crale_RadioCtrl(1) still finds the recorded state on and does not wait.
void Crale_RadioCtrl_temp(unsigned char Radio_enable)
{
    tca6424_pin_config(PIN_nRST, TCA_PIN_PUTDEF, Radio_enable ? TCA_PIN_HIGH : TCA_PIN_LOW);
}

// Sets just the level; Crale_gpio_init makes this line an output for families 2 to 4.
void lcd_power_ctrl(unsigned char lcd_enable)
{
    if (DevCheckLcd() != 0)
        Ql_GPIO_SetLevel(PINNAME_SPI_CLK, lcd_enable ? PINLEVEL_HIGH : PINLEVEL_LOW);
}

void Crale_OEM_Reset(void)
{
}
