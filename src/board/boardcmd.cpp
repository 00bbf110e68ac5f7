// Board commands by meaning and the log-request sampling list of the board's
// second port.
#include "board/boardcmd.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/config.h"
#include "board/gnss.h"
#include "record/record.h"
#include "plat_clock.h"

/* ---------------- the id-to-log table ---------------- */

typedef enum {
    LOG_FORM_PLAIN = 0,    // " ontime %.2f" whatever the interval
    LOG_FORM_EPH,          // " onchanged" on change, else the plain form
    LOG_FORM_STATION2,     // " ontime 3 2" on change, else the plain form
    LOG_FORM_STATION1,     // " ontime 3 1" on change, else the plain form
    LOG_FORM_M925,         // "log com%d m925a ontime 5" whatever the interval
    LOG_FORM_GALEPH,       // "log com%d galephemerisb onchanged" whatever the interval
    LOG_FORM_VERSION,      // "log com%d versiona"
} OEMLogForm;

typedef struct {
    uint16_t id;
    uint8_t form;
    uint8_t unlog;         // 0: the log has no unlog command
    const char *names[3];
} OEMLogEntry;

#define ON_CHANGE_INTERVAL (-128)
#define RANGECMP_ID 140

static const OEMLogEntry OEMLogTable[] = {
    {1, LOG_FORM_PLAIN, 1, {"rtcm1b"}},
    {3, LOG_FORM_PLAIN, 1, {"rtcm3b"}},
    {9, LOG_FORM_PLAIN, 1, {"rtcm9b"}},
    {18, LOG_FORM_PLAIN, 1, {"rtcm1819b"}},
    {19, LOG_FORM_PLAIN, 1, {"rtcm1819b"}},
    {31, LOG_FORM_PLAIN, 1, {"rtcm31b"}},
    {41, LOG_FORM_EPH, 1, {"rawephemb"}},
    {42, LOG_FORM_PLAIN, 1, {"rtcm42bdsb", "rtcm42gpsb"}},
    {59, LOG_FORM_PLAIN, 1, {"rtcm59b", "rtcm59b3b", "rtcm59sm9b"}},
    {63, LOG_FORM_PLAIN, 1, {"rtcm0063b"}},
    {71, LOG_FORM_EPH, 1, {"bd2ephemb"}},
    {RANGECMP_ID, LOG_FORM_EPH, 1, {"rangecmpb"}},
    {147, LOG_FORM_PLAIN, 1, {"cmrobsb"}},
    {207, LOG_FORM_PLAIN, 1, {"gptra"}},
    {217, LOG_FORM_PLAIN, 1, {"gpybm"}},
    {218, LOG_FORM_PLAIN, 1, {"gpgga"}},
    {219, LOG_FORM_PLAIN, 1, {"gpgll"}},
    {221, LOG_FORM_PLAIN, 1, {"gpgsa"}},
    {223, LOG_FORM_PLAIN, 1, {"gpgsv"}},
    {224, LOG_FORM_PLAIN, 1, {"ptnlavr"}},
    {225, LOG_FORM_PLAIN, 1, {"gprmc"}},
    {226, LOG_FORM_PLAIN, 1, {"gpvtg"}},
    {227, LOG_FORM_PLAIN, 1, {"gpzda"}},
    {228, LOG_FORM_PLAIN, 1, {"gphdt"}},
    {229, LOG_FORM_PLAIN, 1, {"ptnlpjk"}},
    {233, LOG_FORM_PLAIN, 1, {"ksxt"}},
    {241, LOG_FORM_PLAIN, 0, {"bestxyzb"}},
    {391, LOG_FORM_PLAIN, 1, {"cmrrefb"}},
    {412, LOG_FORM_EPH, 1, {"bd2rawephemb"}},
    {712, LOG_FORM_EPH, 1, {"gpsephemb"}},
    {723, LOG_FORM_EPH, 1, {"gloephemerisb"}},
    {792, LOG_FORM_EPH, 1, {"glorawephemb"}},
    {925, LOG_FORM_M925, 0, {"m925a"}},
    {971, LOG_FORM_PLAIN, 1, {"heading"}},
    {1002, LOG_FORM_PLAIN, 1, {"rtcm1002b"}},
    {1004, LOG_FORM_PLAIN, 1, {"rtcm1004b"}},
    {1005, LOG_FORM_STATION2, 1, {"rtcm1005b"}},
    {1006, LOG_FORM_PLAIN, 1, {"rtcm1006b"}},
    {1007, LOG_FORM_PLAIN, 1, {"rtcm1007b"}},
    {1008, LOG_FORM_PLAIN, 1, {"rtcm1008b"}},
    {1010, LOG_FORM_PLAIN, 1, {"rtcm1010b"}},
    {1012, LOG_FORM_PLAIN, 1, {"rtcm1012b"}},
    {1019, LOG_FORM_PLAIN, 1, {"rtcm1019b"}},
    {1020, LOG_FORM_PLAIN, 1, {"rtcm1020b"}},
    {1033, LOG_FORM_STATION2, 1, {"rtcm1033b"}},
    {1045, LOG_FORM_PLAIN, 1, {"rtcm1045b"}},
    {1046, LOG_FORM_PLAIN, 1, {"rtcm1046b"}},
    {1074, LOG_FORM_PLAIN, 1, {"rtcm1074b"}},
    {1075, LOG_FORM_PLAIN, 1, {"rtcm1075b"}},
    {1084, LOG_FORM_STATION2, 1, {"rtcm1084b"}},
    {1085, LOG_FORM_PLAIN, 1, {"rtcm1085b"}},
    {1094, LOG_FORM_STATION1, 1, {"rtcm1094b"}},
    {1095, LOG_FORM_PLAIN, 1, {"rtcm1095b"}},
    {1104, LOG_FORM_PLAIN, 1, {"rtcm1104b"}},
    {1114, LOG_FORM_PLAIN, 1, {"rtcm1114b"}},
    {1115, LOG_FORM_PLAIN, 1, {"rtcm1115b"}},
    {1122, LOG_FORM_GALEPH, 1, {"galephemerisb"}},
    {1124, LOG_FORM_STATION1, 1, {"rtcm1124b"}},
    {1125, LOG_FORM_PLAIN, 1, {"rtcm1125b"}},
    {1177, LOG_FORM_EPH, 1, {"galephemerisb"}},
    {1230, LOG_FORM_PLAIN, 1, {"rtcm1230b"}},
    {4011, LOG_FORM_PLAIN, 1, {"rtcm4011b"}},
    {9001, LOG_FORM_PLAIN, 0, {"timea"}},
    {9002, LOG_FORM_PLAIN, 0, {"bestposa"}},
    {9003, LOG_FORM_PLAIN, 0, {"psrdopa"}},
    {9999, LOG_FORM_VERSION, 0, {"versiona"}},
};

static const OEMLogEntry *FindOEMLogEntry(uint16_t id)
{
    for (size_t i = 0; i < sizeof(OEMLogTable) / sizeof(OEMLogTable[0]); i++) {
        if (OEMLogTable[i].id == id)
            return &OEMLogTable[i];
    }
    return NULL;
}

int OEMLogNamesOfMsgID(uint16_t id, const char *names[3])
{
    const OEMLogEntry *e = FindOEMLogEntry(id);
    int n = 0;
    for (int i = 0; i < 3; i++)
        names[i] = NULL;
    if (e == NULL)
        return 0;
    while (n < 3 && e->names[n] != NULL) {
        names[n] = e->names[n];
        n++;
    }
    return n;
}

float MsgIntervalToPeriod(int8_t interval)
{
    if (interval > 0)
        return 1.0f / (float)interval;
    return (float)(-(int)interval);
}

/* ---------------- simple commands ---------------- */

int SendFresetCommandToOEMBoard(void)
{
    static const char cmd[] = "freset\r\nfreset\r\nfreset\r\n";
    return GNSS_WriteCMDToOEM(cmd, sizeof(cmd) - 1);
}

int SendSetCOMCommandToOEMBoard(uint8_t port, uint32_t baud)
{
    char one[CMD_MAX_LEN];
    char cmd[2 * CMD_MAX_LEN];
    if (baud > OEM_COM_MAX_BAUD)
        return -1;
    snprintf(one, sizeof(one), "com com%d %u\r\n", port, (unsigned)baud);
    int len = snprintf(cmd, sizeof(cmd), "%s%s", one, one);
    return GNSS_WriteCMDToOEM(cmd, (unsigned)len);
}

int SendRestartCommandToOEMBoard(void)
{
    static const char cmd[] = "reset\r\n";
    GNSS_WriteCMDToOEM(cmd, sizeof(cmd) - 1);
    return (int)(sizeof(cmd) - 1);
}

// Writes one command text; returns its length.
static int WriteOneCommand(const char *cmd)
{
    int len = (int)strlen(cmd);
    GNSS_WriteCMDToOEM(cmd, (unsigned)len);
    return len;
}

static int SendLogCommand(const OEMLogEntry *e, uint8_t port, int8_t interval)
{
    char cmd[CMD_MAX_LEN];
    float f = MsgIntervalToPeriod(interval);
    int on_change = (interval == ON_CHANGE_INTERVAL);
    int last = 0;

    switch (e->form) {
    case LOG_FORM_M925:
        snprintf(cmd, sizeof(cmd), "log com%d m925a ontime 5\r\n", port);
        return WriteOneCommand(cmd);
    case LOG_FORM_GALEPH:
        // Always on change, and on the port asked for, so that the stream of a
        // serial port gets it and its unlog stops the same log.
        snprintf(cmd, sizeof(cmd), "log com%d galephemerisb onchanged\r\n", port);
        return WriteOneCommand(cmd);
    case LOG_FORM_VERSION:
        snprintf(cmd, sizeof(cmd), "log com%d versiona\r\n", port);
        return WriteOneCommand(cmd);
    default:
        break;
    }

    for (int i = 0; i < 3 && e->names[i] != NULL; i++) {
        if (on_change && e->form == LOG_FORM_EPH)
            snprintf(cmd, sizeof(cmd), "log com%d %s onchanged\r\n", port, e->names[i]);
        else if (on_change && e->form == LOG_FORM_STATION2)
            snprintf(cmd, sizeof(cmd), "log com%d %s ontime 3 2\r\n", port, e->names[i]);
        else if (on_change && e->form == LOG_FORM_STATION1)
            snprintf(cmd, sizeof(cmd), "log com%d %s ontime 3 1\r\n", port, e->names[i]);
        else
            snprintf(cmd, sizeof(cmd), "log com%d %s ontime %.2f\r\n", port, e->names[i], f);
        last = WriteOneCommand(cmd);
    }

    // The compressed ranges at 10 Hz or 20 Hz need the board's solution rate raised.
    if (e->id == RANGECMP_ID && !on_change) {
        if (f > 0.0999f && f < 0.100001f)
            last = WriteOneCommand("set pvtfreq 10\r\nset rtkfreq 10\r\n");
        else if (f > 0.0499f && f < 0.05001f)
            last = WriteOneCommand("set pvtfreq 20\r\nset rtkfreq 20\r\n");
    }
    return last;
}

static int SendUnlogCommand(const OEMLogEntry *e, uint8_t port)
{
    char cmd[CMD_MAX_LEN];
    int last = 0;
    if (!e->unlog)
        return 0;
    for (int i = 0; i < 3 && e->names[i] != NULL; i++) {
        snprintf(cmd, sizeof(cmd), "unlog com%d %s\r\n", port, e->names[i]);
        last = WriteOneCommand(cmd);
    }
    if (e->id == RANGECMP_ID)
        last = WriteOneCommand("set pvtfreq 5\r\nset rtkfreq 5\r\n");
    return last;
}

int SendLogMsgCommandToOEMBoard(uint8_t cmd_type, uint8_t port, uint16_t id, int8_t interval)
{
    const OEMLogEntry *e = FindOEMLogEntry(id);
    if (e == NULL)
        return 0;
    if (cmd_type == LOG_CMD_TYPE)
        return SendLogCommand(e, port, interval);
    if (cmd_type == UNLOG_CMD_TYPE)
        return SendUnlogCommand(e, port);
    return 0;
}

/* ---------------- active groups of the streams ---------------- */

pMsgCfgPara GetCOMOrTCPEnableTransDSMsgPointer(pTransDSPara para, uint8_t *count)
{
    uint16_t n = 0;
    pMsgCfgPara first = TransDSActiveGroup(para, &n);
    if (count != NULL)
        *count = (uint8_t)n;
    return first;
}

pMsgCfgPara GetNtripServerEnableTransDSMsgPointer(pDiffDSPara para, uint8_t *count)
{
    uint16_t n = 0;
    pMsgCfgPara first = DiffDSActiveGroup(para, &n);
    if (count != NULL)
        *count = (uint8_t)n;
    return first;
}

pMsgCfgPara GetRecordEnableTransDSMsgPointer(pRecordDSPara para, uint8_t *count)
{
    uint16_t n = 0;
    pMsgCfgPara first = RecordDSActiveGroup(para, &n);
    if (count != NULL)
        *count = (uint8_t)n;
    return first;
}

/* ---------------- the sampling list ---------------- */

List MsgCtrlList;

// Serialises whole passes over a sampling list and the recorder's log set.
static pthread_mutex_t MsgCtrlList_mutex = PTHREAD_MUTEX_INITIALIZER;

// The recorder's log set: requested between a log and an unlog of the set.
static int RecordLogSetOn = 0;
static int8_t RecordLogSetInterval = 0;

// Messages that the board keeps under one log name share one element, so that
// one of them leaving the list cannot unlog the log the other still needs:
// 19 is requested as 18 (identical commands), and 1122, which is always on
// change, as 1177 on change (the same command on the second port).
static uint16_t MsgSampleCtrlLogKey(uint16_t id, int8_t *interval)
{
    if (id == 19)
        return 18;
    if (id == 1122) {
        *interval = ON_CHANGE_INTERVAL;
        return 1177;
    }
    return id;
}

ListElmt *MsgSampleCtrlInfoFind(List *list, uint16_t id)
{
    if (list == NULL)
        return NULL;
    for (ListElmt *e = list_head(list); e != NULL; e = list_next(e)) {
        pMsgSampleCtrl s = (pMsgSampleCtrl)list_data(e);
        if (s != NULL && s->MsgID == id)
            return e;
    }
    return NULL;
}

void MsgSampleCtrlInfoWrite(List *list, pMsgCfgPara para, uint8_t count)
{
    if (list == NULL || para == NULL)
        return;
    for (uint8_t i = 0; i < count; i++) {
        if (para[i].Available != 1)
            continue;
        int8_t interval = para[i].Interval;
        uint16_t id = MsgSampleCtrlLogKey(para[i].MsgID, &interval);
        ListElmt *found = MsgSampleCtrlInfoFind(list, id);
        if (found != NULL) {
            pMsgSampleCtrl s = (pMsgSampleCtrl)list_data(found);
            if (interval > s->Interval)
                s->Interval = interval;
            if (s->Count < UINT8_MAX)
                s->Count++;
            continue;
        }
        pMsgSampleCtrl s = (pMsgSampleCtrl)malloc(sizeof(MsgSampleCtrl));
        if (s == NULL) {
            printf("malloc fail!\r\n");
            continue;
        }
        s->MsgID = id;
        s->Interval = interval;
        s->Count = 1;
        if (list_ins_next(list, list_tail(list), s) != 0) {
            printf("list element ins fail!\r\n");
            free(s);
        }
    }
}

// Adds the recorder's log set, when it is requested, as one more group: the
// compressed ranges at the recording rate, the raw BDS and GPS and the GLONASS
// ephemerides on change, and the Galileo ephemerides.
static void MsgSampleCtrlInfoWriteRecordSet(List *list)
{
    MsgCfgPara set[6];
    static const uint16_t ids[6] = {140, 412, 41, 792, 1122, 140};
    if (!RecordLogSetOn)
        return;
    memset(set, 0, sizeof(set));
    for (int i = 0; i < 6; i++) {
        set[i].MsgID = ids[i];
        set[i].Interval = ON_CHANGE_INTERVAL;
        set[i].Available = 1;
    }
    set[0].Interval = RecordLogSetInterval;
    set[4].Interval = -10;
    set[5].Interval = RecordLogSetInterval;
    MsgSampleCtrlInfoWrite(list, set, 6);
}

// The receiver's own logs on the board's second port (the sentences that fill
// the GGA and time records), requested with the default logs once a second.
// They and the streams' logs are one request set: when the last stream that
// asked for one drops it, it goes back to the receiver's own rate instead of
// being unlogged.
static bool own_log(uint16_t id)
{
    return id == 218 || id == 225; // GGA, RMC
}

int OwnLogInterval(uint16_t id, ShareConfig *config)
{
    int8_t interval = -1; // the receiver's own need: once a second
    List list;
    list_init(&list, free);
    if (CreateMsgSampleCtrlInfoList(&list, config) == 0) {
        ListElmt *e = MsgSampleCtrlInfoFind(&list, id);
        if (e != NULL) {
            pMsgSampleCtrl s = (pMsgSampleCtrl)list_data(e);
            if (s != NULL && s->Interval > interval)
                interval = s->Interval;
        }
    }
    list_destroy(&list);
    return interval;
}

int CreateMsgSampleCtrlInfoList(List *list, ShareConfig *config)
{
    if (list == NULL || config == NULL || config->para == NULL)
        return -1;
    // Without the lock the record may be half written by another process; the
    // board keeps its logs until the next pass.
    if (semaphore_p(config->sem) != 0)
        return -1;
    pReceiverConfig cfg = config->para;
    pMsgCfgPara first;
    uint8_t n;

    for (int i = 0; i < TCPTRANS_THREAD_NUM; i++) {
        first = GetCOMOrTCPEnableTransDSMsgPointer(&cfg->TCP[i].TCPDSPara, &n);
        MsgSampleCtrlInfoWrite(list, first, n);
    }
    first = GetNtripServerEnableTransDSMsgPointer(&cfg->NtripServerUsr.ServerDSPara, &n);
    MsgSampleCtrlInfoWrite(list, first, n);
    for (int i = 0; i < RECORD_THREAD_NUM; i++) {
        if (GetReceiverRecUsrState((uint8_t)(i + 1)) == 0 && cfg->RecConf[i].RecMode != AUTO_REC)
            continue;
        first = GetRecordEnableTransDSMsgPointer(&cfg->RecConf[i].RecDSPara, &n);
        MsgSampleCtrlInfoWrite(list, first, n);
    }
    MsgSampleCtrlInfoWrite(list, cfg->SystemDSPara.System, SYS_MAX_NUM);
    MsgSampleCtrlInfoWriteRecordSet(list);

    semaphore_v(config->sem);
    return 0;
}

void MsgSampleCtrlInfoExecute(List *list)
{
    if (list == NULL)
        return;
    ListElmt *prev = NULL;
    ListElmt *e = list_head(list);
    while (e != NULL) {
        pMsgSampleCtrl s = (pMsgSampleCtrl)list_data(e);
        if (s != NULL && s->Count != 0) {
            SendLogMsgCommandToOEMBoard(LOG_CMD_TYPE, MSG_SAMPLE_PORT, s->MsgID, s->Interval);
            prev = e;
            e = list_next(e);
        } else {
            void *data = NULL;
            if (s != NULL && own_log(s->MsgID))
                SendLogMsgCommandToOEMBoard(LOG_CMD_TYPE, MSG_SAMPLE_PORT, s->MsgID, -1);
            else if (s != NULL)
                SendLogMsgCommandToOEMBoard(UNLOG_CMD_TYPE, MSG_SAMPLE_PORT, s->MsgID, s->Interval);
            e = list_next(e);
            if (list_rem_next(list, prev, &data) == 0)
                free(data);
        }
        plat_sleep_us(500);
    }
}

void MsgSampleCtrlInfoResetting(List *list)
{
    if (list == NULL)
        return;
    for (ListElmt *e = list_head(list); e != NULL; e = list_next(e)) {
        pMsgSampleCtrl s = (pMsgSampleCtrl)list_data(e);
        if (s != NULL) {
            s->Interval = ON_CHANGE_INTERVAL;
            s->Count = 0;
        }
    }
}

void MsgSampleCtrlInfoTraverse(List *list)
{
    if (list == NULL)
        return;
    for (ListElmt *e = list_head(list); e != NULL; e = list_next(e)) {
        pMsgSampleCtrl s = (pMsgSampleCtrl)list_data(e);
        if (s != NULL)
            printf("MsgID:%d Interval:%d Count:%d\r\n", s->MsgID, s->Interval, s->Count);
    }
}

int MsgSampleCtrlInfoMatch(const void *key1, const void *key2)
{
    if (key1 == NULL || key2 == NULL)
        return -1;
    return ((const MsgSampleCtrl *)key1)->MsgID == ((const MsgSampleCtrl *)key2)->MsgID ? 0 : 1;
}

void MsgSampleCtrlInfoDelete(void *data)
{
    free(data);
}

static int MsgSampleCtrlInfoPass(List *list, ShareConfig *config, int traverse)
{
    int ret = CreateMsgSampleCtrlInfoList(list, config);
    if (ret == 0) {
        if (traverse)
            MsgSampleCtrlInfoTraverse(list);
        MsgSampleCtrlInfoExecute(list);
    }
    MsgSampleCtrlInfoResetting(list);
    return ret;
}

int MsgSampleCtrlInfoUpdate(List *list, ShareConfig *config, int traverse)
{
    pthread_mutex_lock(&MsgCtrlList_mutex);
    int ret = MsgSampleCtrlInfoPass(list, config, traverse);
    pthread_mutex_unlock(&MsgCtrlList_mutex);
    return ret;
}

/* ---------------- the recorder's log set ---------------- */

int SendLogRecordCommandToOEMBoard(uint8_t cmd_type)
{
    int8_t v = 0;
    if (cmd_type != LOG_CMD_TYPE && cmd_type != UNLOG_CMD_TYPE)
        return 0;
    if (cmd_type == LOG_CMD_TYPE) {
        RecFileConfig rec;
        if (GetReceiverConfigParaFromShareMemory(ENTRY_REC1_CONFIG, &rec) != 0)
            return -1;
        v = Record_Rate(rec.RecDSPara.EPH[0].Interval);
    }
    pthread_mutex_lock(&MsgCtrlList_mutex);
    RecordLogSetOn = (cmd_type == LOG_CMD_TYPE);
    RecordLogSetInterval = v;
    MsgSampleCtrlInfoPass(&MsgCtrlList, &OrvaneConfig, 0);
    pthread_mutex_unlock(&MsgCtrlList_mutex);
    return 0;
}


/* ---------------- Type-C port mode ---------------- */

int Typec_usb_com(int mode)
{
    if (OrvaneConfig.para == NULL || semaphore_p(OrvaneConfig.sem) != 0)
        return -1;
    OrvaneConfig.para->Typec_usb_com = mode ? 1 : 0;
    semaphore_v(OrvaneConfig.sem);
    return os_save_config_file();
}
