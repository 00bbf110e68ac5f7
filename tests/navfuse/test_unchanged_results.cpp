// The fusion library's results over whole synthetic pole runs against those
// recorded from the library before its hot path was made cheaper: the state
// of both navigation solutions and the main filter's variances, every 250th
// record and after the last. Each quantity may differ by rounding only: at
// most 1e-12 of the largest magnitude it reaches in the run.
//
// NAVFUSE_WRITE_REFERENCE=DIR writes the reference files into DIR instead
// (how they were made, from the library as it was).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SINSLogic.h"
#include "speed_runs.h"

namespace {

using Row = std::vector<double>;

void put3(Row &r, const CVect3 &v)
{
    r.push_back(v.x);
    r.push_back(v.y);
    r.push_back(v.z);
}

void putNav(Row &r, const CSINS &s, bool matrices)
{
    r.push_back(s.qb2n.q0);
    r.push_back(s.qb2n.q1);
    r.push_back(s.qb2n.q2);
    r.push_back(s.qb2n.q3);
    put3(r, s.vn);
    put3(r, s.pos);
    put3(r, s.eb);
    put3(r, s.db);
    if (matrices)
        for (const CMat3 *m : {&s.Kg, &s.Ka})
            for (const double *e = &m->m00; e <= &m->m22; e++)
                r.push_back(*e);
}

// Record index, both navigation states, the main filter's variances.
Row snapshot(long index)
{
    Row r;
    r.push_back((double)index);
    putNav(r, ins, true);
    putNav(r, ins_sub, false);
    for (int i = 0; i < kf.nq; i++)
        r.push_back(kf.Pk(i, i));
    return r;
}

std::vector<Row> runStates(speedruns::Run run)
{
    std::vector<Row> rows;
    long last = -1;
    speedruns::drive(
        run,
        [](const speedruns::Record &rec, IMU_MEASUREMENT &imu, GNSS_MEASUREMENT &gnss) {
            NAVI_STATE_OUT out;
            SINSMain(&out, &imu, &gnss, nullptr, nullptr, rec.type, 0);
        },
        [&](const speedruns::Record &rec) {
            last = rec.index;
            if (rec.index % 250 == 249)
                rows.push_back(snapshot(rec.index));
        });
    rows.push_back(snapshot(last));
    return rows;
}

std::string referencePath(const std::string &dir, speedruns::Run run)
{
    return dir + "/speed_ref_" + speedruns::runName(run) + ".txt";
}

std::vector<Row> readRows(const std::string &path)
{
    std::ifstream in(path);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream is(line);
        Row r;
        std::string tok;
        while (is >> tok)
            r.push_back(strtod(tok.c_str(), nullptr));
        rows.push_back(r);
    }
    return rows;
}

void checkRun(speedruns::Run run)
{
    const std::vector<Row> now = runStates(run);
    if (const char *dir = getenv("NAVFUSE_WRITE_REFERENCE")) {
        FILE *f = fopen(referencePath(dir, run).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "# %s run: record index, ins q v p eb db Kg Ka, ins_sub q v p eb db, kf.Pk diagonal\n",
                speedruns::runName(run));
        for (const Row &r : now) {
            for (size_t i = 0; i < r.size(); i++)
                fprintf(f, i ? " %a" : "%a", r[i]);
            fprintf(f, "\n");
        }
        fclose(f);
        return;
    }
    const std::vector<Row> ref = readRows(referencePath(VINTO_SOURCE_DIR "/tests/navfuse/data", run));
    ASSERT_EQ(ref.size(), now.size());
    ASSERT_FALSE(ref.empty());
    const size_t n = ref[0].size();
    std::vector<double> scale(n, 0.0);
    for (const Row &r : ref) {
        ASSERT_EQ(r.size(), n);
        for (size_t i = 0; i < n; i++)
            scale[i] = fmax(scale[i], fabs(r[i]));
    }
    double worst = 0.0;
    size_t worstRow = 0, worstCol = 0;
    for (size_t k = 0; k < ref.size(); k++) {
        ASSERT_EQ(now[k].size(), n);
        ASSERT_EQ(now[k][0], ref[k][0]);
        for (size_t i = 1; i < n; i++) {
            const double d = fabs(now[k][i] - ref[k][i]);
            // A quantity that stays zero must stay exactly zero.
            const double rel = scale[i] > 0 ? d / scale[i] : (d == 0 ? 0.0 : INFINITY);
            if (!(rel <= worst)) {
                worst = rel;
                worstRow = k;
                worstCol = i;
            }
        }
    }
    ::testing::Test::RecordProperty("max_rel_diff_e15", (int)(worst * 1e15));
    EXPECT_LT(worst, 1e-12) << "record " << ref[worstRow][0] << " value " << worstCol << ": "
                            << now[worstRow][worstCol] << " against " << ref[worstRow][worstCol];
}

}  // namespace

TEST(UnchangedResults, RodRun) { checkRun(speedruns::RodRun); }
TEST(UnchangedResults, LaserRun) { checkRun(speedruns::LaserRun); }
TEST(UnchangedResults, FreeAlignmentRun) { checkRun(speedruns::FreeRun); }
