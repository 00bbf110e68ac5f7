// Modem ADC inputs.
#ifndef QL_ADC_H
#define QL_ADC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { ADC0 = 0, ADC1 = 1, ADC_END } Enum_QADC;

// One reading of the channel in millivolts; negative on failure.
int ql_adc_show(Enum_QADC qadc);

#ifdef __cplusplus
}
#endif

#endif
