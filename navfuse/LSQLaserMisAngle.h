// Mis-angle estimators of the laser range finders: the downward laser along
// the pole and the side laser, two angles each from five sightings.
#ifndef NAVFUSE_LSQLASERMISANGLE_H
#define NAVFUSE_LSQLASERMISANGLE_H

#include <stdint.h>

#include "LSQKit.h"

class LSQLaserMisAngle : public LSQKit<LSQLaserMisAngle, 2, 20>
{
public:
    int32_t nRow;
    double W[20];
    double Ht[2][20];
    uint32_t nFill;
    uint8_t nRetry;
    double Z[20];
    double RowObs[20];
    double RowLen[20];

    LSQLaserMisAngle() { Reset(); }
    void Reset();
    // a: observed offset (0, 1 used), b: fixed offset (0, 1 used), c: laser
    // distance, x: the two angles in and out. 1 when a solve has finished.
    int LSQMisAngle(double *a, double *b, double *c, double *x);

private:
    void storeRows(const double *x, double obs0, double obs1, double len, const double *b);
};

class LSQLaserSideMisAngle : public LSQKit<LSQLaserSideMisAngle, 2, 20>
{
public:
    int32_t nRow;
    double W[20];
    double Ht[2][20];
    uint32_t nFill;
    uint8_t nRetry;
    double Z[20];
    double RowObs[20];
    double RowLen[20];

    LSQLaserSideMisAngle() { Reset(); }
    void Reset();
    // a: observed offset (0, 2 used), b: its length is the lever, x: the two
    // angles in and out. 1 when a solve has finished.
    int LSQMisAngle(double *a, double *b, double *x);

private:
    void storeRows(const double *x, double obs0, double obs1, double len);
};

#endif
