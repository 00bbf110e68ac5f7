// The check of a record file path named by the controller: whatever it
// accepts begins with '/' and has no ".." component.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "record/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string s((const char *)data, size);
    s = s.c_str(); // up to the first NUL, as the text field is read
    if (Record_DeletePathOk(s.c_str())) {
        if (s.empty() || s[0] != '/' || ("/" + s + "/").find("/../") != std::string::npos)
            abort();
    }
    return 0;
}
