// Shared set-up of the record tests: a private root and IPC namespace, the
// three segments created, and raw views of them attached by key the way the
// web server's programs attach them.
#ifndef VINTO_TEST_RECORDS_FIXTURE_H
#define VINTO_TEST_RECORDS_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <string>

#include "../../support/scratch_root.h"
#include "../../support/records_suite.h"
#include "core/sharememory.h"

enum Seg { SEG_CONFIG, SEG_MONITOR, SEG_GNSS };

struct SegInfo {
    key_t key;
    key_t sem_key;
    size_t size;
};

inline SegInfo seg_info(Seg s)
{
    switch (s) {
    case SEG_CONFIG: return {3456, 3000, 11968};
    case SEG_MONITOR: return {4567, 4000, 14712};
    default: return {2345, 2000, 11864};
    }
}

// A second attachment of the segment, independent of the program's handles.
inline uint8_t *raw_segment(Seg s)
{
    int id = shmget(seg_info(s).key, 0, 0);
    if (id < 0)
        return nullptr;
    void *p = shmat(id, nullptr, 0);
    return p == (void *)-1 ? nullptr : (uint8_t *)p;
}

inline int sem_value(Seg s)
{
    int id = semget(seg_info(s).sem_key, 1, 0);
    return id < 0 ? -100 : semctl(id, 0, GETVAL);
}

class RecordsTest : public RecordsSuite {
protected:
    void SetUp() override
    {
        ASSERT_NE(OrvaneConfig.para, nullptr);
        cfg = raw_segment(SEG_CONFIG);
        mon = raw_segment(SEG_MONITOR);
        gns = raw_segment(SEG_GNSS);
        ASSERT_TRUE(cfg && mon && gns);
        memset(cfg, 0, 11968);
        memset(mon, 0, 14712);
        memset(gns, 0, 11864);
    }
    void TearDown() override
    {
        for (uint8_t *p : {cfg, mon, gns})
            if (p)
                shmdt(p);
    }
    uint8_t *cfg = nullptr, *mon = nullptr, *gns = nullptr;
};

#endif
