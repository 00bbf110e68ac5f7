// The device model table, the feature questions, the antenna geometry and the
// provisioning of units whose hardware code matches no model.
#include "core/device.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/common.h"
#include "controller/bluetooth.h"
#include "core/config.h"
#include "util/debug.h"
#include "board/gnss.h"
#include "core/keyled.h"
#include "core/ledbeep.h"
#include "tilt/laser.h"
#include "update/update.h"
#include "record/record.h"
#include "core/powerdown.h"
#include "plat_clock.h"
#include "ql_gpio.h"
#include "core/sharememory.h"
#include "core/startup.h"
#include "core/uart.h"


#define COMPANY_NAME "ORVANE"

/* Feature sets: Lcd, Ins, Radio, static, net, wifi, external radio, laser,
 * INS fast init, batteries, radio_l, base. */
#define F_INS_LASER 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0
#define F_FULL 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 1
#define F_INS 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0
#define F_RADIO_BASE 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1
// The tenth value is the battery count, so the model using this set reports 2 from
// DevCheckBat_num; the other sets give 1.
#define F_NET_2BAT 0, 1, 1, 1, 1, 0, 0, 0, 1, 2, 0, 1
#define F_PANEL 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 1
#define F_BAT_ONLY 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0

// A feature set is passed as one argument and expands into twelve initialisers, so the order of
// values in each F_ line must match the field order of Dev_Character between the family and the
// company name. A value added or dropped in one set shifts every later field of its models.
#define MODEL(pid, name, code, family, features) {pid, name, code, family, features, COMPANY_NAME}

// The third column is the lookup key: find_model returns the first row whose code equals the
// unit's, so codes must stay unique. Each row needs a code, because the search compares all
// DEV_MODEL_COUNT rows without a null check.
const Dev_Character Product_Chara[DEV_MODEL_COUNT] = {
    MODEL(1001, "Tovik L1", "T100", TOVIK_DEV, F_INS_LASER),
    MODEL(1002, "Tovik L2", "T101", TOVIK_DEV, F_INS_LASER),
    MODEL(1003, "Marlo R1", "M200", MARLO_DEV, F_FULL),
    MODEL(1004, "Marlo R2", "M201", MARLO_DEV, F_FULL),
    MODEL(1005, "Marlo R3", "M202", MARLO_DEV, F_FULL),
    MODEL(1006, "Marlo R4", "M203", MARLO_DEV, F_FULL),
    MODEL(1007, "Marlo R5", "M204", MARLO_DEV, F_FULL),
    MODEL(1008, "Marlo R6", "M205", MARLO_DEV, F_FULL),
    MODEL(1009, "Marlo N1", "M206", MARLO_DEV, F_INS),
    MODEL(1010, "Marlo N2", "M207", MARLO_DEV, F_INS),
    MODEL(1011, "Marlo B1", "M208", MARLO_DEV, F_RADIO_BASE),
    MODEL(1012, "Marlo B2", "M209", MARLO_DEV, F_RADIO_BASE),
    MODEL(1013, "Omrik X1", "K300", OMRIK_DEV, F_NET_2BAT),
    MODEL(1014, "Seppa R1", "S400", SEPPA_DEV, F_FULL),
    MODEL(1015, "Seppa R2", "S401", SEPPA_DEV, F_FULL),
    MODEL(1016, "Seppa R3", "S402", SEPPA_DEV, F_FULL),
    MODEL(1017, "Seppa R4", "S403", SEPPA_DEV, F_FULL),
    MODEL(1018, "Seppa R5", "S404", SEPPA_DEV, F_FULL),
    MODEL(1019, "Seppa R6", "S405", SEPPA_DEV, F_FULL),
    MODEL(1020, "Seppa R7", "S406", SEPPA_DEV, F_FULL),
    MODEL(1021, "Seppa R8", "S407", SEPPA_DEV, F_FULL),
    MODEL(1022, "Seppa R9", "S408", SEPPA_DEV, F_FULL),
    MODEL(1023, "Seppa R10", "S409", SEPPA_DEV, F_FULL),
    MODEL(1024, "Seppa R11", "S410", SEPPA_DEV, F_FULL),
    MODEL(1025, "Seppa R12", "S411", SEPPA_DEV, F_FULL),
    MODEL(1026, "Seppa R13", "S412", SEPPA_DEV, F_FULL),
    MODEL(1027, "Seppa R14", "S413", SEPPA_DEV, F_FULL),
    MODEL(1028, "Seppa R15", "S414", SEPPA_DEV, F_FULL),
    MODEL(1029, "Seppa N1", "S415", SEPPA_DEV, F_INS),
    MODEL(1030, "Seppa N2", "S416", SEPPA_DEV, F_INS),
    MODEL(1031, "Seppa N3", "S417", SEPPA_DEV, F_INS),
    MODEL(1032, "Seppa N4", "S418", SEPPA_DEV, F_INS),
    MODEL(1033, "Seppa N5", "S419", SEPPA_DEV, F_INS),
    MODEL(1034, "Seppa N6", "S420", SEPPA_DEV, F_INS),
    MODEL(1035, "Seppa N7", "S421", SEPPA_DEV, F_INS),
    MODEL(1036, "Seppa N8", "S422", SEPPA_DEV, F_INS),
    MODEL(1037, "Seppa N9", "S423", SEPPA_DEV, F_INS),
    MODEL(1038, "Seppa N10", "S424", SEPPA_DEV, F_INS),
    MODEL(1039, "Seppa N11", "S425", SEPPA_DEV, F_INS),
    MODEL(1040, "Seppa N12", "S426", SEPPA_DEV, F_INS),
    MODEL(1041, "Seppa N13", "S427", SEPPA_DEV, F_INS),
    MODEL(1042, "Seppa N14", "S428", SEPPA_DEV, F_INS),
    MODEL(1043, "Seppa N15", "S429", SEPPA_DEV, F_INS),
    MODEL(1044, "Seppa B1", "S430", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1045, "Seppa B2", "S431", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1046, "Seppa B3", "S432", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1047, "Seppa B4", "S433", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1048, "Seppa B5", "S434", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1049, "Seppa B6", "S435", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1050, "Seppa B7", "S436", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1051, "Seppa B8", "S437", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1052, "Seppa B9", "S438", SEPPA_DEV, F_RADIO_BASE),
    MODEL(1053, "Seppa P1", "S439", SEPPA_DEV, F_PANEL),
    MODEL(1054, "Seppa G1", "S440", SEPPA_DEV, F_BAT_ONLY),
    MODEL(1055, "Seppa G2", "S441", SEPPA_DEV, F_BAT_ONLY),
    MODEL(1056, "Seppa G3", "S442", SEPPA_DEV, F_BAT_ONLY),
    MODEL(1057, "Seppa G4", "S443", SEPPA_DEV, F_BAT_ONLY),
    MODEL(1058, "Seppa G5", "S444", SEPPA_DEV, F_BAT_ONLY),
    MODEL(1059, "Seppa G6", "S445", SEPPA_DEV, F_BAT_ONLY),
    MODEL(1060, "Seppa G7", "S446", SEPPA_DEV, F_BAT_ONLY),
};

// Family-2 boards with the family-4 power path and pin map.
static const char *const q71_codes[] = {"M200", "M201", "M202", "M203", "M204", "M205", "M206"};
// Family-4 boards with the FN key.
static const char *const q83_codes[] = {"S400", "S401", "S402", "S403", "S404", "S405", "S406",
                                        "S407", "S408", "S409", "S410", "S411", "S412"};
// The BDS-only models.
static const char *const bds_codes[] = {"S440", "S441"};

// Indexed by hardware family. Row 0 is all zeros and serves units without a known family, for
// which the vertical height then equals the slant height.
const DevAntPara devantpara[5] = {
    {0.0f, 0.0f, 0.0f},
    {0.0415f, 0.1275f, 0.038f},
    {0.0135f, 0.0429f, 0.0745f},
    {0.02575f, 0.06825f, 0.069f},
    {0.0298f, 0.0779f, 0.065f},
};

// A copy of the matching table row. It stays all zero until dev_detect finds a match, and a
// productpid of 0 is how write_hw_sn recognises an unknown model.
Dev_Character Dev_Info;
// Family number of the unit. dev_detect changes it only on a match, while InitOnceDevice also
// stores 0 for an unknown code.
uint32_t DevTypeNum;
// This flag and the next are only ever raised here, never cleared, so a later change of hardware
// code does not undo them.
uint8_t IS_Q71;
uint8_t IS_Q83;
// Command flags shared between threads: factory_mode raises rewrite_flag and then waits for
// set_hw_flag and set_sn_flag to become 1.
Set_Dev Dev_Set_Ctrl;

/* ---------------- model questions ---------------- */

static const char *text_or_empty(const char *s)
{
    // The text pointers are null while no model is matched; callers get an empty string that they
    // can print or compare directly.
    return s != NULL ? s : "";
}

int DevProductPid(void) { return Dev_Info.productpid; }
const char *DevProductName(void) { return text_or_empty(Dev_Info.productname); }
const char *DevHw_num(void) { return text_or_empty(Dev_Info.hw_num); }
const char *DevCompanyName(void) { return text_or_empty(Dev_Info.pCompanyName); }
// The panel's and the radio's states change on the UART2 line handler's thread
// while other threads read them.
uint8_t DevCheckLcd(void) { return __atomic_load_n(&Dev_Info.Lcd_status, __ATOMIC_ACQUIRE); }
// Plain reads are enough for this field as far as this code goes: it is written only by
// dev_detect, unlike the panel and radio states.
uint8_t DevCheckNet(void) { return Dev_Info.net_status; }
uint8_t DevCheckRadio(void) { return __atomic_load_n(&Dev_Info.Radio_status, __ATOMIC_ACQUIRE); }
uint8_t DevCheckIns(void) { return Dev_Info.Ins_status; }
uint8_t DevCheckStatic(void) { return Dev_Info.static_status; }
uint8_t DevCheckWIFI(void) { return Dev_Info.wifi_status; }
uint8_t DevCheckExtermal_radio(void) { return Dev_Info.extermal_radio; }
uint8_t DevCheckLaser(void) { return Dev_Info.laser_status; }
uint8_t DevCheckFast_init(void) { return Dev_Info.ins_fast_init; }
uint8_t DevCheckBat_num(void) { return Dev_Info.bat_num; }
uint8_t DevCheckRadio_l(void) { return Dev_Info.radio_l; }
uint8_t DevCheckBase(void) { return Dev_Info.Base; }

void SetDevLcd(uint8_t lcd_status)
{
    // Other values are ignored, so a detected panel cannot be withdrawn through this call. The
    // release store pairs with the acquire load in DevCheckLcd.
    if (lcd_status == LCD_DETECTED)
        __atomic_store_n(&Dev_Info.Lcd_status, (uint8_t)LCD_DETECTED, __ATOMIC_RELEASE);
}

void SetDevRadio(uint8_t radio_status)
{
    (void)radio_status;
    // Every call marks the radio as present, whatever the argument.
    __atomic_store_n(&Dev_Info.Radio_status, (uint8_t)Radio_DETECTED, __ATOMIC_RELEASE);
}

void get_dev_ant_para(Dev_HW_type HW_type, Dev_Ant_Para *antpara)
{
    if (antpara == NULL)
        return;
    // The cast turns a negative family into a large number, so one comparison rejects both ends of
    // the range. SEPPA_DEV must stay a valid row index of devantpara.
    unsigned row = (unsigned)HW_type <= SEPPA_DEV ? (unsigned)HW_type : 0;
    *antpara = devantpara[row];
}

// Converts a slant height to a vertical one: the slant is the hypotenuse, the antenna radius one
// leg, and v minus l is taken off the other leg. A slant of 0.5 with radius 0.3 gives 0.4, and v
// 0.07 with l 0.04 then leaves 0.37. Returns 0, or -1 with the output untouched.
int get_dev_ant_vertical_height(Dev_HW_type HW_type, float slant, float *vertical)
{
    if (vertical == NULL)
        return -1;
    Dev_Ant_Para ant;
    get_dev_ant_para(HW_type, &ant);
    // A slant height shorter than the radius has no vertical height: the
    // square root would be of a negative number.
    if (!isfinite(slant) || slant < ant.rad) {
        printf("antenna slant height %f below the radius %f refused\r\n", (double)slant,
               (double)ant.rad);
        return -1;
    }
    *vertical = sqrtf(slant * slant - ant.rad * ant.rad) - (ant.v - ant.l);
    return 0;
}

/* ---------------- lookup ---------------- */

static const Dev_Character *find_model(const char *hw)
{
    if (hw == NULL)
        return NULL;
    // The match is exact and case-sensitive. The result points into the constant table, so it
    // stays valid for the life of the program.
    for (const Dev_Character &row : Product_Chara)
        if (strcmp(row.hw_num, hw) == 0)
            return &row;
    return NULL;
}

static int code_in(const char *hw, const char *const *codes, size_t n)
{
    if (hw == NULL || hw[0] == '\0')
        return 0;
    for (size_t i = 0; i < n; i++)
        if (strcmp(codes[i], hw) == 0)
            return 1;
    return 0;
}

// Returns the family number of a code, or 0 when the code is null or in no table row.
int check_hw_valid(const char *hw_buf)
{
    const Dev_Character *row = find_model(hw_buf);
    return row != NULL ? row->hw_type : 0;
}

static void read_hw_code(char hw[HWV_MAX_L])
{
    // Clearing first leaves an empty code if the read stores nothing. The length is HWV_MAX_L
    // because hw is a pointer here and sizeof would give the pointer's size.
    memset(hw, 0, HWV_MAX_L);
    GetReceiverConfigParaFromShareMemory(ENTRY_HWV, hw);
    // Forces an end to the text, so a code that fills the whole entry can still be passed to
    // strcmp.
    hw[HWV_MAX_L - 1] = '\0';
}

int IsBdsDevice(void)
{
    // The code is read afresh on each call, so the answer does not depend on dev_detect having
    // run.
    char hw[HWV_MAX_L];
    read_hw_code(hw);
    return code_in(hw, bds_codes, sizeof(bds_codes) / sizeof(bds_codes[0]));
}

// Raises the board variant flags from the code alone: "M203" sets IS_Q71, "S405" sets IS_Q83, and
// "S413" sets neither.
void dev_set_variant_flags(const char *hw)
{
    if (code_in(hw, q71_codes, sizeof(q71_codes) / sizeof(q71_codes[0])))
        IS_Q71 = 1;
    if (code_in(hw, q83_codes, sizeof(q83_codes) / sizeof(q83_codes[0])))
        IS_Q83 = 1;
}

// Identifies the unit from the stored hardware code. The record is cleared and copied with plain
// writes, so this has to run before other threads start asking about features, and before
// write_hw_sn, which relies on the product number.
void dev_detect(void)
{
    char hw[HWV_MAX_L];
    read_hw_code(hw);
    memset(&Dev_Info, 0, sizeof(Dev_Info));
    const Dev_Character *row = find_model(hw);
    if (row != NULL) {
        // Copies the whole row, so SetDevLcd and SetDevRadio can later change the unit's states
        // without touching the constant table.
        Dev_Info = *row;
        DevTypeNum = row->hw_type;
        // For code "M200" this passes "Marlo R1", which is stored as "Marlo R1(NGS)".
        write_config_AntType(row->productname);
    }
    dev_set_variant_flags(hw);
}

/* ---------------- provisioning ---------------- */

static void flush_disks(void)
{
    sync();
    SystemCallExe("sync");
    plat_sleep_ms(2000);
    SystemCallExe("sync");
}

[[noreturn]] static void sleep_forever(uint32_t step_ms)
{
    for (;;)
        plat_sleep_ms(step_ms);
}

[[noreturn]] static void reboot_after_restore(void)
{
    // Pushes the restored files to storage before the reboot; this alone takes at least two
    // seconds.
    flush_disks();
    DevCtrlFlageSet(REBOOTCTRL);
    plat_sleep_ms(2000);
    SystemCallExe("reboot");
    // The reboot command can return before the system goes down; sleeping here keeps the promise
    // not to return.
    sleep_forever(10000);
}

static int file_exists(const char *dir, const char *name)
{
    char path[256];
    // No separator is added, so dir must end in a slash: "/backup/" and "vinto" give
    // "/backup/vinto".
    snprintf(path, sizeof(path), "%s%s", dir, name);
    struct stat st;
    // Only a regular file counts; a directory of the same name does not.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Tests for the same three files that restore_items marks as required, so the two lists have to
// change together. Missing optional files do not make a backup incomplete.
int backup_is_complete(const char *dir)
{
    return dir != NULL && file_exists(dir, "ConfigFile.txt") && file_exists(dir, "shadow.txt") &&
           file_exists(dir, "vinto");
}

struct RestoreItem {
    const char *name;
    const char *dest_dir;
    mode_t mode;
    // A missing required file aborts the restore before anything is installed; a missing optional
    // one is skipped.
    bool required;
};

// The program goes in last, so a failure part-way leaves the old program with
// its old libraries.
static const RestoreItem restore_items[] = {
    {"ConfigFile.txt", "/app/", 0644, true},
    {"shadow.txt", "/app/", 0444, true},
    {"Pole_XY.ini", "/app/", 0644, false},
    {"libnavfuse.so", "/usr/lib/", 0644, false},
    {"libquorp.so", "/usr/lib/", 0644, false},
    {"vinto", "/app/", 0755, true},
};
#define RESTORE_ITEMS (sizeof(restore_items) / sizeof(restore_items[0]))

static void staged_path(const RestoreItem &it, char *buf, size_t size)
{
    // The temporary name lies in the destination directory, for example
    // "/usr/lib/libquorp.so.restore", so the later rename stays within one file system and
    // replaces the old file in a single step.
    snprintf(buf, size, "%s%s.restore", it.dest_dir, it.name);
}

int restore_app_backup(const char *dir)
{
    if (dir == NULL)
        return -1;
    // An entry is true while its temporary file may exist and is not yet installed; the last loop
    // removes whatever is still marked.
    bool staged[RESTORE_ITEMS] = {};
    char src[256], tmp[256], cmd[600];
    int failed = 0;
    // Copy every file beside its destination first: an installed file is
    // replaced only once every copy is complete.
    for (size_t i = 0; i < RESTORE_ITEMS && !failed; i++) {
        const RestoreItem &it = restore_items[i];
        snprintf(src, sizeof(src), "%s%s", dir, it.name);
        if (!file_exists(dir, it.name)) {
            if (it.required) {
                printf("restore: %s missing\r\n", src);
                failed = 1;
            }
            continue;
        }
        staged_path(it, tmp, sizeof(tmp));
        snprintf(cmd, sizeof(cmd), "cp -f %s %s", src, tmp);
        // Marked before the copy starts, so that a partly written temporary file is also removed
        // after a failure.
        staged[i] = true;
        // Only a result of 2 counts as a finished copy. The mode is set on the temporary file, so
        // the installed file has its final permissions from the moment it appears.
        if (SystemCallExe(cmd) != 2 || chmod(tmp, it.mode) != 0) {
            printf("restore: copy of %s failed\r\n", src);
            failed = 1;
        }
    }
    if (!failed) {
        // The copies must reach storage before the renames; otherwise a power cut could leave an
        // installed name with incomplete contents.
        sync();
        for (size_t i = 0; i < RESTORE_ITEMS; i++) {
            if (!staged[i])
                continue;
            char dest[256];
            staged_path(restore_items[i], tmp, sizeof(tmp));
            snprintf(dest, sizeof(dest), "%s%s", restore_items[i].dest_dir, restore_items[i].name);
            if (rename(tmp, dest) != 0) {
                printf("restore: cannot install %s: %s\r\n", dest, strerror(errno));
                failed = 1;
                // Stopping at the first failure keeps later entries out, above all the program,
                // which is last in the table.
                break;
            }
            // The temporary name is gone after the rename, so the clean-up must skip it.
            staged[i] = false;
        }
    }
    for (size_t i = 0; i < RESTORE_ITEMS; i++) {
        if (staged[i]) {
            staged_path(restore_items[i], tmp, sizeof(tmp));
            unlink(tmp);
        }
    }
    if (failed) {
        printf("restore from %s failed\r\n", dir);
        return -1;
    }
    return 0;
}

// Waits for one maintenance command, prompting every fourth second.
static void factory_prompt_until(const uint8_t *flag, const char *prompt, unsigned *count)
{
    // Only the value 1 ends the wait. The acquire load makes data written before a release store
    // of the flag visible here.
    while (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 1) {
        plat_sleep_ms(1000);
        // Prompts appear at counts 3, 7, 11 and so on. The counter belongs to the caller and runs
        // on across both waits: if the first ends at 5, the second prompts after two more seconds.
        if (++*count % 4 == 3) {
            newprintf("%s", prompt);
            Crale_WatchDog();
        }
    }
}

[[noreturn]] static void factory_mode(void)
{
    unsigned count = 0;
    // Raised before the COM1 worker is created, so that thread can see the mode from its start.
    __atomic_store_n(&Dev_Set_Ctrl.rewrite_flag, 1, __ATOMIC_RELEASE);
    Ql_GPIO_Init(PINNAME_PCM_CLK, PINDIRECTION_OUT, PINLEVEL_HIGH, PINPULLSEL_DISABLE);
    // Every expander pin an input.
    if (io_extend_chip_addr == 0x22) {
        // Each register covers eight pins: three registers for the expander at 0x22, two for the
        // one at 0x20. With another address nothing is written.
        set_i2c_register(i2c_file, io_extend_chip_addr, 12, 0xFF);
        set_i2c_register(i2c_file, io_extend_chip_addr, 13, 0xFF);
        set_i2c_register(i2c_file, io_extend_chip_addr, 14, 0xFF);
    } else if (io_extend_chip_addr == 0x20) {
        set_i2c_register(i2c_file, io_extend_chip_addr, 6, 0xFF);
        set_i2c_register(i2c_file, io_extend_chip_addr, 7, 0xFF);
    }
    // These two pins become outputs again only after the blanket switch to inputs, which would
    // otherwise undo them. The PCM_CLK line is held high throughout and drops once both are set.
    tca6424_pin_config(PIN_USB_UART, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    tca6424_pin_config(PIN_SEL_USB, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    Ql_GPIO_SetLevel(PINNAME_PCM_CLK, PINLEVEL_LOW);
    plat_sleep_ms(15000);
    // Started before the prompts, because the flags they wait for have to be set by another
    // thread.
    Creat_Com1_WorkThread();
    powerchip_addr = detect_addr_poweric(i2c_file);
    tca6424_pin_config(PIN_Done, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    printf("powerchip_addr:0x%x\r\n", powerchip_addr);
    beep_up(400, 14, 1);
    // Gives the pin a high pulse of about 100 ms and leaves it low.
    tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_HIGH);
    plat_sleep_ms(100);
    tca6424_pin_config(PIN_GNSS_ON, TCA_PIN_OUTPUT, TCA_PIN_LOW);
    // The hardware code is awaited before the serial number; InitOnceDevice later reads that code
    // back from the shared record.
    factory_prompt_until(&Dev_Set_Ctrl.set_hw_flag, "\r\nplease input \"set HWVersion ***\"\r",
                         &count);
    factory_prompt_until(&Dev_Set_Ctrl.set_sn_flag, "\r\nplease input \"set sn *********\"\r",
                         &count);
    // Ends in a reboot and an endless sleep, which is what lets this function be declared as not
    // returning.
    InitOnceDevice();
}

// Returns 0 when dev_detect has matched a model. Otherwise it does not return: the unit reboots
// from a restored backup or enters factory mode.
int write_hw_sn(void)
{
    char hw[HWV_MAX_L];
    read_hw_code(hw);
    if (DevProductPid() != 0)
        return 0;
    // Backups are tried only when the code is empty. A code that is present but matches no model
    // goes straight to factory mode.
    if (hw[0] == '\0') {
        static const struct {
            const char *dir;
            const char *found;
        } backups[] = {
            {APPBACK_DIR, "appback file exists!\r"},
            {BACKUP_DIR, "backup file exists!\r"},
        };
        // A restore that failed leaves the installed files as they were; the
        // other backup, or else factory mode, is tried then.
        for (const auto &b : backups) {
            if (!backup_is_complete(b.dir))
                continue;
            printf("%s", b.found);
            if (restore_app_backup(b.dir) == 0)
                reboot_after_restore();
        }
    }
    factory_mode();
}

// Unmounts and formats the data card; reports a failed format.
static void format_card(void)
{
    // The card must be unmounted before it can be formatted. A failed format is only printed, so
    // the caller still goes on to its reboot.
    umount_emmc();
    int r = mkfs_emmc();
    if (r != 0)
        printf("data card format failed: %d\r\n", r);
}

void InitOnceDevice(void)
{
    char hw[HWV_MAX_L];
    read_hw_code(hw);
    // Worked out again because dev_detect ran before the code was entered in factory mode.
    dev_set_variant_flags(hw);
    DevTypeNum = (uint32_t)check_hw_valid(hw);
    // An unknown code gives family 0 and so also takes this branch.
    if (DevTypeNum != TOVIK_DEV)
        bt_BARROT_set_band(921600);
    GNSS_UartInit();
    GNSS_BDS_Config();
    FirmwareBackup();
    sync();
    plat_sleep_ms(1000);
    format_card();
    plat_sleep_ms(1000);
    DevCtrlFlageSet(REBOOTCTRL);
    beep_up(400, 14, 3);
    SystemCallExe("sync");
    SystemCallExe("sync");
    plat_sleep_ms(2000);
    // Formats the card a second time, now with REBOOTCTRL raised for at least two seconds, so
    // nothing written to it since the first format survives if this one succeeds.
    format_card();
    SystemCallExe("reboot");
    sleep_forever(10000);
}
