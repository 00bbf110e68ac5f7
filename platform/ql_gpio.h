// Modem GPIO lines and their edge interrupts, as the program calls them.
#ifndef QL_GPIO_H
#define QL_GPIO_H

#ifdef __cplusplus
extern "C" {
#endif

// Modem lines the receiver uses, by their pad names.
typedef enum {
    PINNAME_GPIO1 = 0,
    PINNAME_GPIO2,
    PINNAME_GPIO3,
    PINNAME_GPIO4,
    PINNAME_GPIO5,
    PINNAME_GPIO6,
    PINNAME_SPI_CS_N,
    PINNAME_SPI_CLK,
    PINNAME_PCM_CLK,
    PINNAME_PCM_SYNC,
    PINNAME_PCM_IN,
    PINNAME_PCM_OUT,
    PINNAME_SDC1_DATA0,
    PINNAME_SDC1_DATA1,
    PINNAME_SDC1_DATA2,
    PINNAME_SDC1_DATA3,
    PINNAME_SDC1_CMD,
    PINNAME_SDC1_CLK,
    PINNAME_USIM_PRESENCE,
    PINNAME_END
} Enum_PinName;

typedef enum { PINDIRECTION_IN = 0, PINDIRECTION_OUT = 1 } Enum_PinDirection;
typedef enum { PINLEVEL_LOW = 0, PINLEVEL_HIGH = 1 } Enum_PinLevel;
typedef enum {
    PINPULLSEL_DISABLE = 0,
    PINPULLSEL_PULLDOWN = 1,
    PINPULLSEL_PULLUP = 3
} Enum_PinPullSel;

// Sets a line up; 0 on success, negative on failure.
int Ql_GPIO_Init(Enum_PinName pin, Enum_PinDirection dir, Enum_PinLevel level, Enum_PinPullSel pull);
// Drives an output line; 0 on success, negative on failure.
int Ql_GPIO_SetLevel(Enum_PinName pin, Enum_PinLevel level);
// Reads a line: 0 low, 1 high, any other value a failed read.
int Ql_GPIO_GetLevel(Enum_PinName pin);
// Changes the pull of a line; 0 on success, negative on failure.
int Ql_GPIO_SetPullSelection(Enum_PinName pin, Enum_PinPullSel pull);

typedef enum {
    EINT_SENSE_NONE = 0,
    EINT_SENSE_RISING,
    EINT_SENSE_FALLING,
    EINT_SENSE_BOTH
} Enum_EintType;

// Called on the SDK's single interrupt thread with the line and its level.
typedef void (*Ql_EINT_Callback)(Enum_PinName eintPinName, int level);

// Registers a callback for the given edge of a line; 0 on success, negative on failure.
int Ql_EINT_Enable(Enum_PinName eintPinName, Enum_EintType eintType, Ql_EINT_Callback eint_callback);

#ifdef __cplusplus
}
#endif

#endif
