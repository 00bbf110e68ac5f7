// Name resolution for fuzz targets: every name is unknown, answered here
// without asking the network (this definition takes the place of the C
// library's in the target).
#include <netdb.h>

extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **res)
{
    if (res != nullptr)
        *res = nullptr;
    return EAI_NONAME;
}
