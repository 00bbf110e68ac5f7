// Marks the flat C interface of the library; everything else stays hidden.
#ifndef NAVFUSE_EXPORT_H
#define NAVFUSE_EXPORT_H

#define NAVFUSE_API extern "C" __attribute__((visibility("default")))

#endif
