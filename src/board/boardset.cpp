// Board feature settings and their mirrors in the configuration.
#include "board/boardset.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/config.h"
#include "board/gnss.h"
#include "controller/btreply.h"
#include "controller/command.h"
#include "board/decode.h"
#include "core/sharememory.h"

// Board firmware generations from which the features exist.
#define GEN_PPP_MIN 5        // board PPP
#define GEN_SBAS_MIN 6       // SBAS
#define GEN_PPP2RTK_MIN 7    // PPP-to-RTK hand-over time
#define GEN_FUSION_MIN 8     // PPP/RTK fusion log and event

// The getters further down each return one field of this shared record as it stands at the moment
// of the call.
pppInfo pppMsg;

// Searched for as substrings of the second word of a module line, so a code may sit anywhere
// inside that word.
const char *const GnssModuleZelnaDECodes[3] = {"2207", "2308", "2411"};

// The length leaves out the terminating zero, so each command text has to bring its own "\r\n".
// The result is that of the board write.
static int WriteCommand(const char *cmd)
{
    return GNSS_WriteCMDToOEM(cmd, (unsigned)strlen(cmd));
}

// Writes a command as a zero-padded block of the given size.
static int WriteCommandBlock(const char *cmd, size_t block)
{
    char buf[SATSYS_CMD_BLOCK];
    memset(buf, 0, sizeof(buf));
    // SATSYS_CMD_BLOCK is the upper limit for every caller; a larger block is cut to it instead of
    // running past buf.
    if (block > sizeof(buf))
        block = sizeof(buf);
    // At most block - 1 characters are copied, so the last byte stays zero. A longer command would
    // lose its tail, line end included, and block must be at least 1 because the subtraction is
    // unsigned.
    strncpy(buf, cmd, block - 1);
    // The whole block goes out, padding zeros included, where WriteCommand sends the text alone.
    return GNSS_WriteCMDToOEM(buf, (unsigned)block);
}

// A setting that cannot be read is neither sent nor written back: the board
// and the configuration keep what they have.
static int ReadConfig(uint8_t entry, void *dst)
{
    // dst carries no size, so the caller must pass the type that belongs to the entry: one byte
    // for the switches, a uint32_t for the mask angle, a whole structure for the board PPP
    // settings.
    if (GetReceiverConfigParaFromShareMemory(entry, dst) != 0) {
        printf("configuration entry %d cannot be read\r\n", entry);
        return -1;
    }
    return 0;
}

// Sends on_cmd or off_cmd by a one-byte switch of the configuration.
static int SendSwitch(uint8_t entry, const char *on_cmd, const char *off_cmd)
{
    uint8_t on = 0;
    if (ReadConfig(entry, &on) != 0)
        return -1;
    // Any non-zero byte counts as on.
    return WriteCommand(on ? on_cmd : off_cmd);
}

static void RewriteConfigFile(void)
{
    // Callers store their change in shared memory first; called before that, this would write out
    // the old values.
    WriteOrvaneConfigPara(&OrvaneConfig);
}

/* ---------------- setting senders ---------------- */

int GNSS_OEMPPSFuncControl(void)
{
    return SendSwitch(ENTRY_PPS_ENABLE, "ppscontrol enable positive 1 1000\r\n", "ppscontrol disable\r\n");
}

int GNSS_OEMEventFuncControl(void)
{
    return SendSwitch(ENTRY_EVENT_ENABLE, "markcontrol mark1 enable negative 0 0\r\n",
                      "markcontrol mark1 disable negative 0 0\r\n");
}

int GNSS_OEMCutoffAngleControl(void)
{
    uint32_t angle = 0;
    char cmd[32];
    // The angle is unsigned, so a negative number stored there reads as a huge one and is refused
    // by the same upper limit. Nothing is sent in that case.
    if (ReadConfig(ENTRY_MASK_ANGLE, &angle) != 0 || angle > MASK_ANGLE_MAX)
        return -1;
    snprintf(cmd, sizeof(cmd), "ECUTOFF %d\r\n", (int)angle);
    WriteCommand(cmd);
    return 0;
}

int GNSS_OEMMoothFuncControl(void)
{
    return SendSwitch(ENTRY_MOOTH_FLAG, "set cpsmoothpr on 20 15\r\n", "set cpsmoothpr off\r\n");
}

// Sends the lockout state of one satellite system. A sys outside the four codes sends nothing and
// returns 0; -1 means only that the switch could not be read, since write results are not passed
// on.
int GNSS_OEMSatelliteSystemControl(int sys)
{
    // Indexed by sys - ENTRY_GPSE_OP, so the order must follow the operation codes: GPS, BDS,
    // GLONASS, Galileo. A new system needs its entry here, a wider range check and a case below.
    static const uint8_t entries[] = {ENTRY_GPS_ENABLE, ENTRY_BD_ENABLE, ENTRY_GLO_ENABLE, ENTRY_GAL_ENABLE};
    uint8_t on = 0;
    if (sys < ENTRY_GPSE_OP || sys > ENTRY_GALE_OP)
        return 0;
    if (ReadConfig(entries[sys - ENTRY_GPSE_OP], &on) != 0)
        return -1;
    switch (sys) {
    case ENTRY_GPSE_OP:
        WriteCommandBlock(on ? "unlockout gps\r\n" : "lockout gps\r\n", SATSYS_CMD_BLOCK);
        break;
    case ENTRY_BDE_OP:
        // Both BDS generations travel in one block. The longer text has 30 characters, so the
        // block needs at least 31 bytes or the bd3 line is cut.
        WriteCommandBlock(on ? "unlockout bd2\r\nunlockout bd3\r\n" : "lockout bd2\r\nlockout bd3\r\n",
                          SATSYS_CMD_BLOCK);
        break;
    case ENTRY_GLOE_OP:
        WriteCommandBlock(on ? "unlockout glonass\r\n" : "lockout glonass\r\n", SATSYS_CMD_BLOCK);
        break;
    case ENTRY_GALE_OP:
        // This byte holds two switches: bit 0 for Galileo and bit 1 for QZSS. A value of 1 unlocks
        // Galileo and locks out QZSS, 2 does the reverse, and 3 unlocks both.
        WriteCommandBlock((on & 0x01) ? "unlockout galileo\r\n" : "lockout galileo\r\n", SATSYS_CMD_BLOCK);
        WriteCommandBlock((on & 0x02) ? "unlockout qzss\r\n" : "lockout qzss\r\n", SATSYS_CMD_BLOCK);
        break;
    default:
        break;
    }
    return 0;
}

int GNSS_SetAntennaPara(void)
{
    AntennaConfig ant;
    char cmd[64];
    if (ReadConfig(ENTRY_ANTENNA_INFO, &ant) != 0)
        return -1;
    snprintf(cmd, sizeof(cmd), "set antennaheight %.4f\r\n", ant.High);
    WriteCommand(cmd);
    return 0;
}

int GNSS_OEMCleanRawEph(void)
{
    WriteCommandBlock("tst erase gpseph\r\n", CLEANEPH_CMD_BLOCK);
    WriteCommandBlock("tst erase bd2eph\r\n", CLEANEPH_CMD_BLOCK);
    WriteCommandBlock("tst erase gloeph\r\n", CLEANEPH_CMD_BLOCK);
    return 0;
}

/* ---------------- SBAS ---------------- */

static const char *const SbasSysNames[] = {"all", "BDS", "EGNOS", "GAGAN", "MSAS", "SDCM", "SPAN", "WAAS"};

// Brings the board in line with the stored SBAS settings. The enable switch decides: a mode that
// contradicts it is corrected and stored back, so switch and mode agree afterwards.
int SendSBASCmdToGNSS(void)
{
    BoardSBASInfo sbas;
    int corrected = 0;
    char cmd[48];
    if (ReadConfig(ENTRY_BOARD_SBAS, &sbas) != 0)
        return -1;

    if (sbas.Board_SBAS_Enable) {
        WriteCommand("set pvtobsmode sbas\r\n");
        // The check must come before the name lookup, because the mode minus SBAS_AUTO is the
        // index into SbasSysNames. A mode left at SBAS_OFF, for example, becomes SBAS_AUTO and
        // sends "all".
        if (sbas.Board_SBAS_Mode < SBAS_AUTO || sbas.Board_SBAS_Mode > SBAS_WAAS) {
            sbas.Board_SBAS_Mode = SBAS_AUTO;
            corrected = 1;
        }
        snprintf(cmd, sizeof(cmd), "set sbassys %s\r\n", SbasSysNames[sbas.Board_SBAS_Mode - SBAS_AUTO]);
        WriteCommand(cmd);
    } else {
        if (sbas.Board_SBAS_Mode != SBAS_OFF) {
            sbas.Board_SBAS_Mode = SBAS_OFF;
            corrected = 1;
        }
        WriteCommand("set pvtobsmode single\r\n");
    }
    // Comes after the settings so that the board saves the new ones; only this write's result
    // reaches the caller.
    int ret = WriteCommand("saveconfig\r\n");
    // Shared memory and the file are written only when a value was changed here; the event below
    // goes out either way.
    if (corrected) {
        SetReceiverConfigParaToShareMemory(ENTRY_BOARD_SBAS, &sbas);
        RewriteConfigFile();
    }
    send_Board_SBAS_Mode_event_msg();
    return ret;
}

// Where a command's value starts: right after the command text found in the line.
static const char *ValueAfter(const char *line, const char *prefix)
{
    // The command may start anywhere in the line, and its case must match. The returned pointer
    // leads into the caller's line, so it is valid only as long as that line.
    const char *p = strstr(line, prefix);
    return p == NULL ? NULL : p + strlen(prefix);
}

// Mirrors an SBAS command line into the configuration; it sends nothing to the board itself.
// Returns -1 for a line that is not an SBAS command, a board generation without SBAS or an
// unreadable setting. A known command with an unknown value returns 0 and stores the settings
// unchanged.
int BoardSBASOrderHandle(const char *bt_order)
{
    BoardSBASInfo sbas;
    const char *v;
    if (bt_order == NULL || Get_OEM_Version_Flag() < GEN_SBAS_MIN)
        return -1;

    if ((v = ValueAfter(bt_order, "set pvtobsmode ")) != NULL) {
        if (ReadConfig(ENTRY_BOARD_SBAS, &sbas) != 0)
            return -1;
        if (strncasecmp(v, "SBAS", 4) == 0) {
            sbas.Board_SBAS_Enable = 1;
            sbas.Board_SBAS_Mode = SBAS_AUTO;
        } else if (strncasecmp(v, "single", 6) == 0) {
            sbas.Board_SBAS_Enable = 0;
            sbas.Board_SBAS_Mode = SBAS_OFF;
        }
    } else if ((v = ValueAfter(bt_order, "set sbassys ")) != NULL) {
        if (ReadConfig(ENTRY_BOARD_SBAS, &sbas) != 0)
            return -1;
        // The position in the table gives the mode: "EGNOS" is at index 2 and becomes SBAS_AUTO +
        // 2. Only the beginning is compared, ignoring case, so a trailing "\r\n" does no harm. The
        // enable switch is left as it was.
        for (size_t i = 0; i < sizeof(SbasSysNames) / sizeof(SbasSysNames[0]); i++) {
            if (strncasecmp(v, SbasSysNames[i], strlen(SbasSysNames[i])) == 0) {
                sbas.Board_SBAS_Mode = (uint8_t)(SBAS_AUTO + i);
                break;
            }
        }
    } else {
        return -1;
    }
    SetReceiverConfigParaToShareMemory(ENTRY_BOARD_SBAS, &sbas);
    RewriteConfigFile();
    send_Board_SBAS_Mode_event_msg();
    return 0;
}

/* ---------------- module type ---------------- */

#define MODULE_LINE_MAX 512
#define MODULE_FIELDS_MAX 32

// Recognises the module by the second space-separated word of a line and stores its type. A line
// without a listed code returns false and leaves the stored type alone, so false does not mean
// that the type was reset.
bool checkGnssModuleType(const char *strIn)
{
    char line[MODULE_LINE_MAX];
    char *fields[MODULE_FIELDS_MAX];
    int num = 0;
    if (strIn == NULL)
        return false;
    printf("string = %s\r\n", strIn);
    // The notice is split in a copy; the caller's line stays as it is.
    snprintf(line, sizeof(line), "%s", strIn);
    memset(fields, 0, sizeof(fields));
    split(line, " ", fields, &num);
    if (num < 2 || fields[1] == NULL)
        return false;
    for (size_t i = 0; i < sizeof(GnssModuleZelnaDECodes) / sizeof(GnssModuleZelnaDECodes[0]); i++) {
        if (strstr(fields[1], GnssModuleZelnaDECodes[i]) != NULL) {
            uint8_t type = GNSS_ZelnaD_E;
            SetReceiverConfigParaToShareMemory(ENTRY_GNSS_MODULE_TYPE, &type);
            RewriteConfigFile();
            return true;
        }
    }
    return false;
}

uint8_t getGnssModuleType(void)
{
    // Preset because the result of the read is ignored below: this getter has no way to report a
    // failure.
    uint8_t type = GNSS_Zelna;
    ReadConfig(ENTRY_GNSS_MODULE_TYPE, &type);
    return type;
}

/* ---------------- board PPP ---------------- */

int SendPPPCmdToGNSS(void)
{
    BoardPPPInfo bppp;
    PPPInfo ppp;
    int corrected = 0;
    char cmd[48];
    // Both records are needed before the first command, so a failed read leaves the board
    // untouched.
    if (ReadConfig(ENTRY_BOARD_PPP, &bppp) != 0 || ReadConfig(ENTRY_PPP, &ppp) != 0)
        return -1;

    // Board_PPP_stat leads and PPP_mode follows: on requires mode 2, off requires mode 0. Any
    // other stored mode is corrected, so 3 with the switch on becomes 2.
    if (bppp.Board_PPP_stat) {
        if (ppp.PPP_mode != 2) {
            ppp.PPP_mode = 2;
            corrected = 1;
        }
        WriteCommand("set ppp on\r\n");
    } else {
        if (ppp.PPP_mode != 0) {
            ppp.PPP_mode = 0;
            corrected = 1;
        }
        WriteCommand("set ppp off\r\n");
    }

    switch (bppp.Board_PPP_source) {
    case SOURCE_B2B:
        WriteCommand("set pppsource b2b\r\n");
        break;
    case SOURCE_HAS:
        WriteCommand("set pppsource has\r\n");
        break;
    case SOURCE_BHS:
        WriteCommand("set pppsource bhs\r\n");
        break;
    default:
        // An unknown source is replaced by SOURCE_BHS in the settings too, so that they name what
        // the board was told.
        bppp.Board_PPP_source = SOURCE_BHS;
        corrected = 1;
        WriteCommand("set pppsource bhs\r\n");
        break;
    }

    if (Get_OEM_Version_Flag() >= GEN_PPP2RTK_MIN) {
        snprintf(cmd, sizeof(cmd), "set ppptortktime %d\r\n", (int)bppp.Board_PPP_to_rtk_time);
        WriteCommand(cmd);
    }
    int ret = WriteCommand("saveconfig\r\n");
    // One flag covers both records, so both are stored even if only one of them changed.
    if (corrected) {
        SetReceiverConfigParaToShareMemory(ENTRY_BOARD_PPP, &bppp);
        SetReceiverConfigParaToShareMemory(ENTRY_PPP, &ppp);
        RewriteConfigFile();
    }
    send_Board_PPP_Source_event_msg();
    send_Board_PPP_CoordFrame_event_msg();
    send_PPP_MODE_event_msg();
    send_PPPRTK_fusion_event_msg();
    return ret;
}

// Switches board PPP on or off in the configuration, and the board's fusion log
// with it on boards that have one.
static int BoardPPPSwitch(int on)
{
    BoardPPPInfo bppp;
    PPPInfo ppp;
    if (ReadConfig(ENTRY_BOARD_PPP, &bppp) != 0 || ReadConfig(ENTRY_PPP, &ppp) != 0)
        return -1;
    // These pairs are the ones SendPPPCmdToGNSS expects, so its next run finds no mode to correct.
    // Switching off also returns the coordinate frame to ITRF; switching on keeps the frame.
    if (on) {
        bppp.Board_PPP_stat = 1;
        ppp.PPP_mode = 2;
    } else {
        bppp.Board_PPP_stat = 0;
        bppp.Board_PPP_coord_sys = COORDSYS_ITRF;
        ppp.PPP_mode = 0;
    }
    SetReceiverConfigParaToShareMemory(ENTRY_BOARD_PPP, &bppp);
    SetReceiverConfigParaToShareMemory(ENTRY_PPP, &ppp);
    if (Get_OEM_Version_Flag() >= GEN_FUSION_MIN) {
        WriteCommand(on ? "log rtkpppmess ontime 1\r\n" : "unlog com2 rtkpppmess\r\n");
        send_PPPRTK_fusion_event_msg();
    }
    RewriteConfigFile();
    send_PPP_MODE_event_msg();
    return 0;
}

// Reads the hand-over time of a "set ppptortktime" line: a decimal number of
// seconds. Returns -1 for anything else.
static int ParsePPPToRTKTime(const char *v, uint32_t *out)
{
    char *end = NULL;
    while (*v == ' ')
        v++;
    // strtoul would accept a sign and turn "-1" into a very large number, so the first character
    // must be a digit. This also refuses an empty value.
    if (!isdigit((unsigned char)*v))
        return -1;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would look
    // like a failed conversion.
    errno = 0;
    unsigned long t = strtoul(v, &end, 10);
    // The second test matters where unsigned long has 64 bits: 4294967296 converts without an
    // error but does not fit the 32-bit setting.
    if (errno != 0 || t > UINT32_MAX)
        return -1;
    while (*end == ' ')
        end++;
    // Only spaces and a line end may follow the digits: "300 \r\n" gives 300, while "300s" and
    // "1.5" are refused and *out is not written.
    if (*end != '\0' && *end != '\r' && *end != '\n')
        return -1;
    *out = (uint32_t)t;
    return 0;
}

// Mirrors a board PPP command line into the configuration. 0 means the line was recognised, even
// if its value was not usable; -1 means an unknown line, a board generation too old for it, or
// settings that could not be read for the switch or the hand-over time.
int BoardPPPOrderHandle(const char *bt_order)
{
    const char *v;
    int gen = Get_OEM_Version_Flag();
    if (bt_order == NULL || gen < GEN_PPP_MIN)
        return -1;

    if (strstr(bt_order, "set ppp on") != NULL)
        return BoardPPPSwitch(1);
    if (strstr(bt_order, "set ppp off") != NULL)
        return BoardPPPSwitch(0);
    if ((v = ValueAfter(bt_order, "set pppcoordsys ")) != NULL) {
        SetBoardPPPCoordSys(v);
        return 0;
    }
    if ((v = ValueAfter(bt_order, "set pppsource ")) != NULL) {
        SetBoardPPPSource(v);
        send_Board_PPP_Source_event_msg();
        return 0;
    }
    if (gen >= GEN_PPP2RTK_MIN && (v = ValueAfter(bt_order, "set ppptortktime ")) != NULL) {
        BoardPPPInfo bppp;
        uint32_t t = 0;
        if (ParsePPPToRTKTime(v, &t) != 0) {
            printf("set ppptortktime: invalid time, setting kept\r\n");
            return 0;
        }
        if (ReadConfig(ENTRY_BOARD_PPP, &bppp) != 0)
            return -1;
        bppp.Board_PPP_to_rtk_time = t;
        SetReceiverConfigParaToShareMemory(ENTRY_BOARD_PPP, &bppp);
        RewriteConfigFile();
        send_Board_PPP_CoordFrame_event_msg();
        send_PPPRTK_fusion_event_msg();
        return 0;
    }
    return -1;
}

void SetBoardPPPSource(const char *SourceBufIn)
{
    BoardPPPInfo bppp;
    if (SourceBufIn == NULL || ReadConfig(ENTRY_BOARD_PPP, &bppp) != 0)
        return;
    // Case matters here, unlike in the SBAS commands. An unknown word keeps the present source,
    // yet the settings are still stored and the file rewritten.
    if (strncmp(SourceBufIn, "bhs", 3) == 0)
        bppp.Board_PPP_source = SOURCE_BHS;
    else if (strncmp(SourceBufIn, "b2b", 3) == 0)
        bppp.Board_PPP_source = SOURCE_B2B;
    else if (strncmp(SourceBufIn, "has", 3) == 0)
        bppp.Board_PPP_source = SOURCE_HAS;
    SetReceiverConfigParaToShareMemory(ENTRY_BOARD_PPP, &bppp);
    RewriteConfigFile();
}

void SetBoardPPPCoordSys(const char *CoordSysBufIn)
{
    BoardPPPInfo bppp;
    if (CoordSysBufIn == NULL || ReadConfig(ENTRY_BOARD_PPP, &bppp) != 0)
        return;
    if (strncmp(CoordSysBufIn, "ITRF", 4) == 0)
        bppp.Board_PPP_coord_sys = COORDSYS_ITRF;
    else if (strncmp(CoordSysBufIn, "WGS84", 5) == 0)
        bppp.Board_PPP_coord_sys = COORDSYS_WGS84;
    // Choosing a frame also switches board PPP on, even when the word is unknown and the frame
    // stays. PPP_mode is in the other record and is not touched here; SendPPPCmdToGNSS brings it
    // to 2 later.
    bppp.Board_PPP_stat = 1;
    SetReceiverConfigParaToShareMemory(ENTRY_BOARD_PPP, &bppp);
    RewriteConfigFile();
}

ppppInfo MyPPPInit(ppppInfo p)
{
    return p;
}

uint8_t GetPPPWorkMode(void)
{
    // Only the low byte is returned, so a pos_type of 300 would come back as 44.
    return (uint8_t)(pppMsg.pos_type & 0xFF);
}

uint8_t GetPPPUsedSatNum(void)
{
    return pppMsg.solnsvs;
}

uint8_t GetPPPTrackedSatNum(void)
{
    return pppMsg.svs;
}

void SetPPPMode(const char *ModeBufIn)
{
    // The first word that the input begins with wins, so a word that is the beginning of another
    // must stand after it. Keep this in mind when adding or reordering rows.
    static const struct {
        const char *word;
        uint8_t mode;
    } modes[] = {{PPP_MODE_NONE, 0}, {PPP_MODE_AUTO, 1}, {PPP_MODE_PPPAR, 3}, {PPP_MODE_PPPRTK, 4}, {PPP_MODE_PPP, 2}};
    PPPInfo ppp;
    if (ModeBufIn == NULL || ReadConfig(ENTRY_PPP, &ppp) != 0)
        return;
    for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); i++) {
        if (strncmp(ModeBufIn, modes[i].word, strlen(modes[i].word)) == 0) {
            ppp.PPP_mode = modes[i].mode;
            break;
        }
    }
    // Reached for an unknown word too; the mode read above is then stored back unchanged.
    SetReceiverConfigParaToShareMemory(ENTRY_PPP, &ppp);
    RewriteConfigFile();
}

void SetPPPSource(const char *SourceBufIn)
{
    static const struct {
        const char *word;
        uint8_t source;
    } sources[] = {{PPP_SOURCE_BDS, 8}, {PPP_SOURCE_NET, 1}, {PPP_SOURCE_NSSR, 2}, {PPP_SOURCE_LBAND, 4}};
    PPPInfo ppp;
    if (SourceBufIn == NULL || ReadConfig(ENTRY_PPP, &ppp) != 0)
        return;
    for (size_t i = 0; i < sizeof(sources) / sizeof(sources[0]); i++) {
        if (strncmp(SourceBufIn, sources[i].word, strlen(sources[i].word)) == 0) {
            // The chosen source replaces the old one; although the values 1, 2, 4 and 8 are
            // separate bits, they are not combined here.
            ppp.PPP_source = sources[i].source;
            break;
        }
    }
    SetReceiverConfigParaToShareMemory(ENTRY_PPP, &ppp);
    RewriteConfigFile();
}
