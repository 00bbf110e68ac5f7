// Start-up of the receiver in its fixed order, the creators of the long-lived
// worker threads, and the 2-second supervision loop of the main thread.
//
// main() runs Receiver_Startup() and then Main_Loop_Step() for ever. Each group
// of start-up steps and one pass of the loop are functions of their own so
// tests can run them one at a time.
#ifndef VINTO_STARTUP_H
#define VINTO_STARTUP_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

/* Start-up progress: 0 early, 1 once the charge-only wait is over (the board is
 * released from reset), 2 once the maintenance port runs and the board has its
 * dead-reckoning setting. */
extern std::atomic<int> init_over;
// Result of the last data-call attempt; -1 makes the loop try again.
extern int DateCallErr;
extern int main_id;

#define WORK_THREAD_MAX 15
extern pthread_t WorkThread[WORK_THREAD_MAX];
extern pthread_t Timer_Thread, LED_BEEP_Thread, LED_KEY_Thread, GNETC_Thread, GNCLC_Thread,
    LASR_Thread;

/* The I2C bus and the chips found on it. */
extern int i2c_file;
extern int fd_i2c;
extern uint8_t io_extend_chip_addr;
extern uint8_t powerchip_addr;
extern uint8_t DC_Detect_reg, DC_Detect_pin, DC_Flag_reg, DC_Flag_pin;

/* Passes of the supervision loop. */
#define MAIN_LOOP_PERIOD_MS 2000

/* ---------------- thread creators ---------------- */

void Creat_LED_BEEP_WorkThread(void);
void Creat_Timer_WorkThread(void);
void Creat_LED_KEY_WorkThread(void);
void USB_QC_PthreadCreat(void);
void *Creat_QC_WorkThread(void *arg);
void Creat_Power_Ctl_WorkThread(void);
void Creat_UART2_WorkThread(void);
void Creat_WorkThread2(void);
void Creat_GNETC_WorkThread(void);
void Creat_GNCLC_WorkThread(void);
void Creat_LASR_WorkThread(void);

/* ---------------- small operations ---------------- */

// Internal radio power from the configuration's radio switch.
void check_radio_switch(void);
// Record user 1 on (automatic recording) or off (manual) with its board logs.
void auto_rec_handle(void);

/* ---------------- start-up, in this order ---------------- */

// Step 1: card script when the card has a first partition, then the mount.
void Startup_DataCard(void);
// Steps 2-3: thread id, configuration file repair, shared memory, configuration.
void Startup_Records(void);
// Steps 4-5: model lookup, I2C bus, expander, beeper line.
void Startup_Device(void);
// Steps 6-9: LED engine, provisioning check, user data, backup, GPIO, tick timer.
void Startup_Provision(void);
// Steps 10-13: expander pins, LED and key supervisor, interrupts, charger, USB probe.
void Startup_BoardHardware(void);
// Steps 14-18: board power pulse, the charge-only wait with the board in reset,
// then init_over 1 and the board's release.
void Startup_ReleaseBoard(void);
// Steps 19-22: keys, radio power, Bluetooth reset, board port, worker threads,
// board initialisation.
void Startup_Links(void);
// Steps 23-32: data call, first executor pass, pins, maintenance port,
// init_over 2, board settings, laser, record interval, sentence threads.
void Startup_Services(void);
// All of the above.
void Receiver_Startup(void);

/* ---------------- supervision loop ---------------- */

// One pass (without the wait).
void Main_Loop_Pass(void);
// One pass, then the 2 s wait.
void Main_Loop_Step(void);

#endif
