// The cellular modem as the program sees it through the SDK: identity, signal,
// SIM, the data call with its state callback, airplane mode and the access point.
// Every function returns 0 on success unless said otherwise.
#ifndef QL_MODEM_H
#define QL_MODEM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Device identity: NUL-terminated texts into the caller's buffer of len bytes.
int QL_DEV_GetImei(char *imei, size_t len);
int QL_DEV_GetFirmwareVersion(char *version, size_t len);
int QL_DEV_GetDeviceModel(char *model, size_t len);
int QL_DEV_GetMeid(char *meid, size_t len);
int QL_DEV_GetEsn(char *esn, size_t len);

// Signal quality (0 to 31, 99 unknown).
int QL_NW_GetCSQ(int *csq);

typedef enum {
    E_QL_SIM_EXTERNAL_SLOT_1 = 1,
    E_QL_SIM_EXTERNAL_SLOT_2 = 2
} E_QL_SIM_SLOT;

typedef enum {
    E_QL_SIM_STAT_NOT_INSERTED = 0,
    E_QL_SIM_STAT_READY = 1,
    E_QL_SIM_STAT_PIN_REQ = 2,
    E_QL_SIM_STAT_PUK_REQ = 3,
    E_QL_SIM_STAT_BUSY = 4,
    E_QL_SIM_STAT_BLOCKED = 5,
    E_QL_SIM_STAT_UNKNOWN = 6
} E_QL_SIM_STATE;

int QL_SIM_GetICCID(E_QL_SIM_SLOT slot, char *iccid, size_t len);
// The state (E_QL_SIM_STATE) of the card in slot (0 = first), negative on failure.
int QL_SIM_GetState(int slot);

// Data call.
typedef enum {
    QL_DATA_CALL_TYPE_IPV4 = 0,
    QL_DATA_CALL_TYPE_IPV6 = 1,
    QL_DATA_CALL_TYPE_IPV4V6 = 2
} ql_data_call_ip_family_e;

typedef enum {
    QL_DATA_CALL_DISCONNECTED = 0,
    QL_DATA_CALL_CONNECTED = 1
} ql_data_call_state_e;

typedef enum {
    QL_DATA_CALL_ERROR_NONE = 0,
    QL_DATA_CALL_ERROR_INVALID_PARAMS = 1,
    QL_DATA_CALL_ERROR_NO_SERVICE = 2,
    QL_DATA_CALL_ERROR_NOT_READY = 3,
    QL_DATA_CALL_ERROR_UNKNOWN = 4
} ql_data_call_error_e;

#define QL_DATA_CALL_NAME_MAX 16
#define QL_DATA_CALL_USER_MAX 64

typedef struct ql_data_call_s {
    int profile_idx;
    bool reconnect;
    ql_data_call_ip_family_e ip_family;
    char cdma_username[QL_DATA_CALL_USER_MAX];
    char cdma_password[QL_DATA_CALL_USER_MAX];
} ql_data_call_s;

// Addresses as dotted (IPv4) or colon (IPv6) texts.
typedef struct ql_data_call_addr_s {
    char ip[64];
    char gateway[64];
    char pri_dns[64];
    char sec_dns[64];
} ql_data_call_addr_s;

typedef struct ql_data_call_family_info_s {
    ql_data_call_state_e state;
    char name[QL_DATA_CALL_NAME_MAX];
    ql_data_call_addr_s addr;
    uint64_t pkts_tx;
    uint64_t pkts_rx;
    uint64_t bytes_tx;
    uint64_t bytes_rx;
} ql_data_call_family_info_s;

typedef struct ql_data_call_info_s {
    int profile_idx;
    ql_data_call_ip_family_e ip_family;
    ql_data_call_family_info_s v4;
    ql_data_call_family_info_s v6;
} ql_data_call_info_s;

// What the state callback is given: one profile's new state.
typedef struct ql_data_call_state_s {
    int profile_idx;
    char name[QL_DATA_CALL_NAME_MAX];
    ql_data_call_ip_family_e ip_family;
    ql_data_call_state_e state;
    int err;  // reason code of a disconnection
    ql_data_call_addr_s v4;
    ql_data_call_addr_s v6;
} ql_data_call_state_s;

// Runs on the SDK's own thread.
typedef void (*ql_data_call_evt_cb_t)(ql_data_call_state_s *state);

int QL_Data_Call_Init(ql_data_call_evt_cb_t evt_cb);
// Non-zero on failure, with the reason in *err.
int QL_Data_Call_Start(ql_data_call_s *call, ql_data_call_error_e *err);
int QL_Data_Call_Info_Get(char profile_idx, ql_data_call_ip_family_e ip_family,
                          ql_data_call_info_s *info, ql_data_call_error_e *err);
int QL_Data_Call_Stop(char profile_idx, ql_data_call_ip_family_e ip_family, ql_data_call_error_e *err);
int QL_Data_Call_Destroy(void);

// Device management: airplane mode.
typedef uint32_t dm_client_handle_type;

typedef enum {
    E_QL_MCM_DM_AIRPLANE_MODE_UNKNOWN = 0,
    E_QL_MCM_DM_AIRPLANE_MODE_ON = 1,
    E_QL_MCM_DM_AIRPLANE_MODE_OFF = 2
} E_QL_MCM_DM_AIRPLANE_MODE_TYPE_T;

int QL_MCM_DM_Client_Init(dm_client_handle_type *h_dm);
int QL_MCM_DM_SetAirplaneMode(dm_client_handle_type h_dm, E_QL_MCM_DM_AIRPLANE_MODE_TYPE_T mode);

// Access-point profiles of the modem.
typedef enum {
    QL_APN_PDP_TYPE_IPV4 = 0,
    QL_APN_PDP_TYPE_PPP = 1,
    QL_APN_PDP_TYPE_IPV6 = 2,
    QL_APN_PDP_TYPE_IPV4V6 = 3
} ql_apn_pdp_type_e;

typedef enum {
    QL_APN_AUTH_PROTO_DEFAULT = 0,
    QL_APN_AUTH_PROTO_NONE = 1,
    QL_APN_AUTH_PROTO_PAP = 2,
    QL_APN_AUTH_PROTO_CHAP = 3,
    QL_APN_AUTH_PROTO_PAP_CHAP = 4
} ql_apn_auth_proto_e;

typedef struct ql_apn_info_s {
    unsigned char profile_idx;
    ql_apn_pdp_type_e pdp_type;
    ql_apn_auth_proto_e auth_proto;
    char apn_name[150];
    char username[127];
    char password[127];
} ql_apn_info_s;

int QL_APN_Set(ql_apn_info_s *apn);
int QL_APN_Get(unsigned char profile_idx, ql_apn_info_s *apn);

// Wired Ethernet port and WiFi access point of the modem.
typedef enum { QL_SGMII_SPEED_10M = 0, QL_SGMII_SPEED_100M = 1, QL_SGMII_SPEED_1000M = 2 } ql_sgmii_speed_e;
typedef enum { QL_SGMII_DUPLEX_HALF = 0, QL_SGMII_DUPLEX_FULL = 1 } ql_sgmii_duplex_e;

int ql_sgmii_autoneg_set(int on);
int ql_sgmii_speed_set(ql_sgmii_speed_e speed);
int ql_sgmii_duplex_set(ql_sgmii_duplex_e duplex);
int ql_sgmii_enable(void);

typedef enum { QL_WIFI_AP_INDEX_AP0 = 0, QL_WIFI_AP_INDEX_AP1 = 1 } ql_wifi_ap_index_e;

int ql_wifi_ap_restart(ql_wifi_ap_index_e idx);
int ql_wifi_ap_stop(ql_wifi_ap_index_e idx);

#ifdef __cplusplus
}
#endif

#endif
