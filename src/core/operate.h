// The operation executor: runs the operation posted to the mailbox of the
// monitor segment, stores its result, saves the configuration when the
// operation changed settings, and flushes the file systems.
#ifndef VINTO_OPERATE_H
#define VINTO_OPERATE_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "core/sharememory.h"
#include "net/network.h"

#define RADIO_START_STACK (128 * 1024)
#define RADIO_START_WAIT_MS 3000

// Set to 1 once the package-install operation has run (read by the Bluetooth update).
extern std::atomic<int> flag_upgrade_finish;
extern pthread_t RadioStart_thread;
extern pthread_attr_t RadioStart_thread_attr;

// One pass: runs the pending operation, if any. Returns 0.
int Orvane_OperateHandle(void);
// Powers the internal radio to match the configured radio switch.
void RadioOperate(void);
// Body of the radio start-up thread, started by the radio operation when the
// radio is switched on.
void *RadioStart_Thread(void *arg);

// Everything the operations call outside the records: the real functions by
// default, recording fakes in tests.
typedef struct tag_OperateCalls_s {
    uint8_t (*shell)(const char *commandline);
    int (*os_save_config_file)(void);
    void (*bt_set_data_link)(uint8_t link);
    void (*sleep_ms)(uint32_t ms);

    int (*Network_SetIP)(const uint32_t *ip);
    int (*Network_SetNetMask)(const uint32_t *mask);
    int (*Network_SetGateway)(uint32_t *gate);
    int (*Network_SetNetDNS)(uint32_t *dns, uint8_t num);
    int (*Network_UDHCPC)(void);
    void (*Network_GetNetConfig)(void);
    int (*DataCall_Handle)(void);
    void (*DestroyNtripClientThread)(void);

    int (*GNSS_WriteCMDToOEM)(const char *cmd, unsigned int len);
    int (*GNSS_Saveconfig)(void);
    int (*GNSS_UnlogAll)(void);
    int (*OEM_DEFAULT_CMD)(void);
    void (*GNSS_WorkModeHandle)(void);
    int (*GNSS_SetCurPosition)(void);
    int (*GNSS_CancelRoverMode)(int com_num);
    int (*GNSS_StartupRoverMode)(int com_num, int mode);
    int (*GNSS_SerialPortTransferHandle)(int num);
    int (*GNSS_RadioTransferHandle)(int num);
    int (*GNSS_NtripServerTransferHandle)(int num);
    int (*GNSS_OEMPPSFuncControl)(void);
    int (*GNSS_OEMEventFuncControl)(void);
    int (*GNSS_OEMCutoffAngleControl)(void);
    int (*GNSS_OEMMoothFuncControl)(void);
    int (*GNSS_OEMSatelliteSystemControl)(int sys);
    int (*GNSS_SetAntennaPara)(void);
    int (*GNSS_OEMCleanRawEph)(void);
    int (*SendFresetCommandToOEMBoard)(void);

    int (*Storage_DeviceFormat)(void);
    int (*Record_DeleteFileHandle)(void);
    void (*update_do20)(void);
    int (*Update_GnssFirmwareHandle)(void);

    int (*Restore_ConfigFileHandle)(void);
    void (*Operate_Restart)(void);
    void (*Operate_Shutdown)(void);
    int (*Restore_Lighttpd_Handle)(void);

    void (*Crale_RadioCtrl)(unsigned char on);
    void (*SendConfig2Radio)(void);
} OperateCalls;
extern OperateCalls operate_calls;
void Operate_Calls_Default(void);

#endif
