// The status events raised by the board settings are hooked at link time (C++
// functions by their mangled names) and reported on standard output by name,
// so a test reads which ones were raised and in what order.
#include <stdio.h>

extern "C" {
void __wrap__Z30send_Board_SBAS_Mode_event_msgv(void)
{
    printf("event raised: send_Board_SBAS_Mode_event_msg\n");
}
void __wrap__Z23send_PPP_MODE_event_msgv(void)
{
    printf("event raised: send_PPP_MODE_event_msg\n");
}
void __wrap__Z31send_Board_PPP_Source_event_msgv(void)
{
    printf("event raised: send_Board_PPP_Source_event_msg\n");
}
void __wrap__Z35send_Board_PPP_CoordFrame_event_msgv(void)
{
    printf("event raised: send_Board_PPP_CoordFrame_event_msg\n");
}
void __wrap__Z28send_PPPRTK_fusion_event_msgv(void)
{
    printf("event raised: send_PPPRTK_fusion_event_msg\n");
}
}
