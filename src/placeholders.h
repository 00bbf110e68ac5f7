// Calls into parts of the program that are not built yet. Each one prints a
// diagnostic and returns its failure value; each is removed when the real
// function lands.
#ifndef VINTO_PLACEHOLDERS_H
#define VINTO_PLACEHOLDERS_H

#include <stdint.h>

// LED and beeper engine.
int beep_up(int up_ms, unsigned int on_off, int isloop);

// Restart, shutdown and restore.
int get_powerdown_state(void);

// Recording: record-file header set-up and the current record folder name.
void static_file_head_init(void);
extern char dir_file[50];

// Board link: makes the board store its own settings ("saveconfig").
int GNSS_Saveconfig(void);

#endif
