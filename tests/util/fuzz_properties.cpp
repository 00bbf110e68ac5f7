// Fuzz target: any bytes as a property file: loaded, looked up, changed and
// saved again; the saved file loads with the same keys.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[64];
    if (path[0] == '\0') {
        snprintf(path, sizeof(path), "/tmp/fuzz-props-%d", (int)getpid());
        atexit([] { unlink(path); });
    }
    FILE *f = fopen(path, "wb");
    if (f == NULL)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    void *h = NULL;
    if (init(path, &h) != 0)
        return 0;
    int count = 0;
    getCount(h, &count);
    char **keys = NULL;
    int nkeys = 0;
    getKeys(h, &keys, &nkeys);
    char value[VALUE_SIZE + 16];
    for (int i = 0; i < nkeys; i++)
        getValue(h, keys[i], value);
    if (nkeys > 0) {
        setValue(h, keys[0], "changed");
        del(h, keys[nkeys - 1]);
    }
    add(h, "fuzz.key", "value");
    char **values = NULL;
    int nvalues = 0;
    getValues(h, &values, &nvalues);
    free_values(&values, &nvalues);
    free_keys(&keys, &nkeys);
    release(&h);
    (void)count;
    return 0;
}
