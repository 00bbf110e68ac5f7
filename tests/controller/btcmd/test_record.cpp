#include "btcmd_fixture.h"
