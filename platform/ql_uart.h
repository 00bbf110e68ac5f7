// The modem SDK's serial-port interface.
#ifndef QL_UART_H
#define QL_UART_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { FC_NONE = 0, FC_RTSCTS = 1, FC_XONXOFF = 2 } Enum_FlowCtrl;
typedef enum { DB_5BIT = 5, DB_6BIT = 6, DB_7BIT = 7, DB_8BIT = 8 } Enum_DataBit;
typedef enum { SB_ONE = 1, SB_TWO = 2 } Enum_StopBit;
typedef enum { PB_NONE = 0, PB_ODD = 1, PB_EVEN = 2 } Enum_ParityBit;

typedef struct {
    unsigned int baudrate;
    Enum_DataBit databit;
    Enum_StopBit stopbit;
    Enum_ParityBit parity;
    Enum_FlowCtrl flowctrl;
} ST_UARTDCB;

// Opens a serial device at a rate and flow mode; the descriptor or negative.
int Ql_UART_Open(const char *port, unsigned int baudrate, Enum_FlowCtrl flowctrl);
// Applies or reads back the line settings; 0 on success, negative on failure.
int Ql_UART_SetDCB(int fd, ST_UARTDCB *dcb);
int Ql_UART_GetDCB(int fd, ST_UARTDCB *dcb);

#ifdef __cplusplus
}
#endif

#endif
