// The check of a record file path named by the controller: whatever it
// accepts begins with '/' and has no ".." component. The same text as a file
// name found on the card: what the recorder takes for one of its own files
// (and may remove at its start) is one plain name with a recorder's ending.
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
    if (Record_OwnFileName(s.c_str())) {
        size_t n = s.size();
        bool ending = n > 4 && (s.compare(n - 4, 4, ".vmb") == 0 || strchr("NGCLOM", s[n - 1]) != NULL);
        if (!ending || s.find('/') != std::string::npos || s == "." || s == "..")
            abort();
    }
    return 0;
}
