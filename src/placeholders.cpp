#include "placeholders.h"

#include <stdio.h>

#define NOT_BUILT() printf("[placeholder] %s: not built in this version\r\n", __FUNCTION__)


int autotest_is_running;
unsigned char insrtk_init_over;
unsigned char gnss_update_succ;
unsigned char radio_update_succ;

void autotest_start(void)
{
    NOT_BUILT();
}

void set_survey_once(void)
{
    NOT_BUILT();
}

int HandleCom1MessagePara(char *order, int orderlen, char *Abuff)
{
    (void)order;
    (void)orderlen;
    (void)Abuff;
    NOT_BUILT();
    return 0;
}

uint8_t GetRadioType(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t GetRadioRelayFeature(void)
{
    NOT_BUILT();
    return 0;
}

void GetRadioProtocolFeature(uint32_t *common, uint32_t *custom)
{
    (void)common;
    (void)custom;
    NOT_BUILT();
}

uint8_t GetRadioRelayStatus(void)
{
    NOT_BUILT();
    return 0;
}

uint8_t GetLaserVersion(int Flag)
{
    (void)Flag;
    NOT_BUILT();
    return 0;
}

int get_laser_status(void)
{
    NOT_BUILT();
    return 0;
}

int GetCalibration_Angle_flag(void)
{
    NOT_BUILT();
    return 0;
}

int isNcTransOk;
int isNsTransOk;
MSG318DATA msg318;

void DestroyNtripClientThread(void)
{
    NOT_BUILT();
}

void DestroyNtripServerThread(void)
{
    NOT_BUILT();
}

HostInfoCellular tmpHostInfo;

int SendHostInfoToOEMBoard(char *outbuf)
{
    (void)outbuf;
    NOT_BUILT();
    return 0;
}


int NetworkTrans_DataHandle(struct tag_BinaryMsg_s *pBMsg, struct tag_NMEAMsg_s *pNMsg)
{
    (void)pBMsg;
    (void)pNMsg;
    NOT_BUILT();
    return -1;
}


/* ---------------- start-up and supervision loop ---------------- */

#define THREAD_PLACEHOLDER(name)                                                              \
    void *name(void *arg)                                                                     \
    {                                                                                         \
        (void)arg;                                                                            \
        NOT_BUILT();                                                                          \
        return NULL;                                                                          \
    }
THREAD_PLACEHOLDER(UART2_Thread)
THREAD_PLACEHOLDER(NetworkTrans_Manage_Thread)
THREAD_PLACEHOLDER(INRTK_Manage_Thread)
THREAD_PLACEHOLDER(GNETC_Control_Thread)
THREAD_PLACEHOLDER(GNCLC_Control_Thread)
THREAD_PLACEHOLDER(LASR_Control_Thread)

#define VOID_PLACEHOLDER(name)                                                                \
    void name(void)                                                                           \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
VOID_PLACEHOLDER(M925ToDisplayInfo)

#define INT_PLACEHOLDER(name)                                                                 \
    int name(void)                                                                            \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }
INT_PLACEHOLDER(Radio_InitUartPort)
INT_PLACEHOLDER(DataCall_Handle)

void Crale_Uart2Ctrl(UART2_SELECT Choose_num, int transfor)
{
    (void)Choose_num;
    (void)transfor;
    NOT_BUILT();
}


uint8_t relay_flag;

void relay_mode_ctrl(uint8_t on)
{
    (void)on;
    NOT_BUILT();
}

static int group_command(const char *group, int entry, char *order, int len)
{
    (void)order;
    (void)len;
    printf("[placeholder] %s: entry %d not built in this version\r\n", group, entry);
    return -1;
}

int BtRadioPortCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtSystemCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtRecordCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int BtTiltCommand(int entry, char *order, int len)
{
    return group_command(__FUNCTION__, entry, order, len);
}

int ConfigLaserMsgHandle(const char *msgIn)
{
    (void)msgIn;
    NOT_BUILT();
    return 0;
}

int ConfigLaserMisAngleMsgHandle(const char *msgIn)
{
    (void)msgIn;
    NOT_BUILT();
    return 0;
}

/* ---------------- called by the operation executor and the orderly ends ---------------- */

int Err_Code;

#define VOID_PLACEHOLDER_OF(name, ...)                                                        \
    void name(__VA_ARGS__)                                                                    \
    {                                                                                         \
        NOT_BUILT();                                                                          \
    }
#define INT_PLACEHOLDER_OF(name, ...)                                                         \
    int name(__VA_ARGS__)                                                                     \
    {                                                                                         \
        NOT_BUILT();                                                                          \
        return -1;                                                                            \
    }

VOID_PLACEHOLDER_OF(set_laser_off, void)
VOID_PLACEHOLDER_OF(SendConfig2Radio, void)


INT_PLACEHOLDER_OF(Update_GnssFirmwareHandle, void)
int update_radio_flash(void)
{
    NOT_BUILT();
    return 2;
}

int update_gnss_flash(void)
{
    NOT_BUILT();
    return 2;
}

int update_panel_flash(void)
{
    NOT_BUILT();
    return 2;
}

int stepByStep;

int CloudLink_Send(const uint8_t *frame, int len)
{
    (void)frame;
    (void)len;
    NOT_BUILT();
    return -1;
}

VOID_PLACEHOLDER_OF(CloudLink_Close, void)

/* ---------------- recording: files and card space ---------------- */

// Run on every pass or frame: the diagnostic is printed once.
#define NOT_BUILT_ONCE()                                                                      \
    do {                                                                                      \
        static int said;                                                                      \
        if (!said++)                                                                          \
            NOT_BUILT();                                                                      \
    } while (0)

