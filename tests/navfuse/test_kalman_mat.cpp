// Kalman vector and matrix: shapes, block access, setters and the inversion,
// checked against Eigen.
#include <Eigen/Dense>

#include <cmath>

#include "navfuse_test_util.h"

namespace {

// One dynamic type takes every shape used below, from 1 x 1 to 33 x 33. The copy in toE goes by
// row and column, so no check depends on how either library lays out its storage.
typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> EMat;

// Sized from nRow and nClm and read through operator(), so each comparison also exercises the
// accessor of CMat.
EMat toE(const CMat &m)
{
    EMat e(m.nRow, m.nClm);
    for (int r = 0; r < m.nRow; r++)
        for (int c = 0; c < m.nClm; c++)
            e(r, c) = m(r, c);
    return e;
}

// Fills the flat storage up to nElem. The generator comes by reference and moves on with each
// draw, so adding or reordering calls in a test changes the data of the later ones.
CMat randomMat(TestRng &rng, int rows, int clms)
{
    CMat m(rows, clms);
    for (int i = 0; i < m.nElem; i++)
        m.elem[i] = rng.uni(-1, 1);
    return m;
}

// Largest absolute difference of an element, after checking the shape. A bound of 0.0 on it
// demands equal values; a bound such as 1e-13 allows for rounding.
double maxDiff(const CMat &m, const EMat &e)
{
    EXPECT_EQ(m.nRow, e.rows());
    EXPECT_EQ(m.nClm, e.cols());
    return (toE(m) - e).cwiseAbs().maxCoeff();
}

TEST(KalmanVect, ShapesAndConstructors)
{
    // Two integers give a shape, not a size and a fill value. With one column the first number is
    // the length; with any other column count here the vector becomes a row, so (5, 2) is 1 x 2.
    const CVect col(5, 1), row(5, 2);
    EXPECT_EQ(col.nRow, 5);
    EXPECT_EQ(col.nClm, 1);
    EXPECT_EQ(row.nRow, 1);
    EXPECT_EQ(row.nClm, 2);
    EXPECT_EQ(row.nElem, 2);
    // Runs over the whole capacity MMD, not just the five elements in use.
    for (int i = 0; i < MMD; i++)
        EXPECT_EQ(col.elem[i], 0.0);

    const CVect filled(4, 2.5);
    EXPECT_EQ(filled.nElem, 4);
    EXPECT_EQ(filled.elem[3], 2.5);
    EXPECT_EQ(filled.elem[4], 0.0);  // capacity beyond the size reads 0

    // The list mixes double, int and float on purpose: 3 and 4.0f must arrive as 3.0 and 4.0.
    const CVect listed(4, 1.0, 2.0, 3, 4.0f);
    EXPECT_EQ(listed.nRow, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(listed(i), i + 1.0);

    const double arr[3] = {7, 8, 9};
    const CVect fromArr(3, arr);
    EXPECT_EQ(fromArr.GetRow(2), 9.0);

    // Two 3-vectors are joined end to end, so index 5 is the z of the second one.
    const CVect six(CVect3(1, 2, 3), CVect3(4, 5, 6));
    EXPECT_EQ(six.nRow, 6);
    EXPECT_EQ(six(5), 6.0);
    const CVect three(CVect3(1, 2, 3));
    EXPECT_EQ(three.nElem, 3);
    EXPECT_EQ(three(1), 2.0);

    // Transposing swaps the shape only; the elements keep their flat index.
    const CVect t = ~fromArr;
    EXPECT_EQ(t.nRow, 1);
    EXPECT_EQ(t.nClm, 3);
    EXPECT_EQ(t(2), 9.0);
}

TEST(KalmanVect, SettersTakeStandardDeviations)
{
    CVect v(3, 0.0);
    // Set2 stores squares, 0.2 becoming 0.04, while Set stores the values as given. The squares
    // are compared with a few ulps of slack because 0.1 * 0.1 is not exactly 0.01 in binary.
    v.Set2(0.1, 0.2, 0.3);
    EXPECT_DOUBLE_EQ(v(0), 0.01);
    EXPECT_DOUBLE_EQ(v(1), 0.04);
    EXPECT_DOUBLE_EQ(v(2), 0.09);
    v.Set(0.1, 0.2, 0.3);
    EXPECT_EQ(v(0), 0.1);
    EXPECT_EQ(v(2), 0.3);
    v.Set(1, 2, 3);  // integer arguments are converted, not misread
    EXPECT_EQ(v(1), 2.0);
    v = 0;
    EXPECT_EQ(v(1), 0.0);
    v.SetRow(1, 4.0);
    EXPECT_EQ(v.GetRow(1), 4.0);
}

TEST(KalmanVect, ProductsAndArithmetic)
{
    TestRng rng(31);
    CVect a(3, 1.0, 2.0, 3.0), b(3, 4.0, 5.0, 6.0);
    // Row times column: 1*4 + 2*5 + 3*6 = 32, kept as a 1 x 1 matrix.
    const CMat inner = ~a * b;
    EXPECT_EQ(inner.nRow, 1);
    EXPECT_EQ(inner.nClm, 1);
    EXPECT_EQ(inner.elem[0], 32.0);
    // Column times row: element (2, 1) is 3*5 = 15. A swapped index would give 2*6 = 12 instead.
    const CMat outer = a * ~b;
    EXPECT_EQ(outer.nRow, 3);
    EXPECT_EQ(outer.nClm, 3);
    EXPECT_EQ(outer(2, 1), 15.0);
    EXPECT_EQ(outer(0, 2), 6.0);

    // Here ^ is an elementwise power, so the last element is 3 squared.
    const CVect p = a ^ 2.0;
    EXPECT_EQ(p(2), 9.0);
    EXPECT_EQ((a + b)(1), 7.0);
    EXPECT_EQ((b - a)(2), 3.0);
    EXPECT_EQ((a * 2.0)(2), 6.0);
    // The chain a + b - a leaves b, and halving it gives 4 * 0.5 = 2 in front.
    CVect c = a;
    c += b;
    c -= a;
    c *= 0.5;
    EXPECT_EQ(c(0), 2.0);
    EXPECT_EQ(abs(CVect(3, -1.0, 0.0, 2.0))(0), 1.0);
    EXPECT_EQ(norm(CVect(2, 3.0, 4.0)), 5.0);

    // Row vector times a square matrix.
    const CMat M = randomMat(rng, 5, 5);
    CVect r(1, 5);  // a 1 x 5 row
    for (int i = 0; i < 5; i++)
        r(i) = rng.uni(-1, 1);
    Eigen::RowVectorXd er(5);
    for (int i = 0; i < 5; i++)
        er(i) = r(i);
    const CVect rm = r * M;
    const Eigen::RowVectorXd want = er * toE(M);
    EXPECT_EQ(rm.nRow, 1);
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(rm(i), want(i), 1e-15);
}

TEST(KalmanMat, ArithmeticAgainstEigen)
{
    TestRng rng(32);
    // Each triple is rows of A, the shared inner size, and columns of B, so {12, 33, 33}
    // multiplies a 12 x 33 by a 33 x 33 matrix.
    const int shapes[][3] = {{1, 1, 1}, {3, 5, 2}, {12, 33, 33}, {33, 33, 33}, {33, 12, 7}};
    for (const auto &s : shapes) {
        const CMat A = randomMat(rng, s[0], s[1]), B = randomMat(rng, s[1], s[2]);
        // A product sums up to 33 rounded terms, and the order of summation may differ from
        // Eigen's, hence the slack. The checks with one operation per element must match exactly.
        EXPECT_LE(maxDiff(A * B, toE(A) * toE(B)), 1e-13);
        EXPECT_LE(maxDiff(~A, toE(A).transpose()), 0.0);
        const CMat A2 = randomMat(rng, s[0], s[1]);
        EXPECT_LE(maxDiff(A + A2, toE(A) + toE(A2)), 0.0);
        EXPECT_LE(maxDiff(A - A2, toE(A) - toE(A2)), 0.0);
        EXPECT_LE(maxDiff(A * 3.0, toE(A) * 3.0), 0.0);
        // C ends as 2 * A2, but the rounding made in A + A2 is not undone by subtracting A, so the
        // bound is not zero.
        CMat C = A;
        C += A2;
        C -= A;
        C *= 2.0;
        EXPECT_LE(maxDiff(C, toE(A2) * 2.0), 1e-15);

        CVect v(s[1], 0.0);
        for (int i = 0; i < s[1]; i++)
            v(i) = rng.uni(-1, 1);
        Eigen::VectorXd ev(s[1]);
        for (int i = 0; i < s[1]; i++)
            ev(i) = v(i);
        const CVect Av = A * v;
        const Eigen::VectorXd want = toE(A) * ev;
        EXPECT_EQ(Av.nRow, s[0]);
        for (int i = 0; i < s[0]; i++)
            EXPECT_NEAR(Av(i), want(i), 1e-13);
    }
}

TEST(KalmanMat, RowsColumnsDiagonalsAndBlocks)
{
    // Starts full of nines, so the exact comparison with a diagonal matrix shows that SetDiag also
    // clears everything off the diagonal.
    CMat m(4, 4, 9.0);
    m.SetDiag(1, 2, 3, 4);
    EXPECT_LE(maxDiff(m, EMat(Eigen::Vector4d(1, 2, 3, 4).asDiagonal())), 0.0);
    // Takes standard deviations and stores variances: 0.5 becomes 0.25 and 2.0 becomes 4.0.
    m.SetDiag2(1.0, 0.5, 0.25, 2.0);
    EXPECT_EQ(m(1, 1), 0.25);
    EXPECT_EQ(m(3, 3), 4.0);
    EXPECT_EQ(m(0, 1), 0.0);

    // Row 2 and column 0 cross at (2, 0). The column is written last, so that element is 7 and not
    // 1.
    m.SetRow(2, 1.0, 2.0, 3.0, 4.0);
    m.SetClm(0, 5.0, 6.0, 7.0, 8.0);
    EXPECT_EQ(m(2, 3), 4.0);
    EXPECT_EQ(m(2, 0), 7.0);
    EXPECT_EQ(m(3, 0), 8.0);
    // Copies taken before the zeroing below: the row is 7, 2, 3, 4 and the column 5, 6, 7, 8. Both
    // are written back later.
    const CVect row = m.GetRow(2), clm = m.GetClm(0);
    EXPECT_EQ(row.nRow, 1);
    EXPECT_EQ(row.nClm, 4);
    EXPECT_EQ(row(1), 2.0);
    EXPECT_EQ(clm.nRow, 4);
    EXPECT_EQ(clm(1), 6.0);
    m.ZeroRow(2);
    m.ZeroClm(0);
    EXPECT_EQ(m(2, 3), 0.0);
    EXPECT_EQ(m(3, 0), 0.0);
    // The column again goes second and replaces the end of the row: (1, 3) turns from 4 into 6,
    // while (1, 2) keeps the 3.
    m.SetRow(1, row);
    m.SetClm(3, clm);
    EXPECT_EQ(m(1, 2), 3.0);
    EXPECT_EQ(m(1, 3), 6.0);

    ++m;
    CMat plus = m;
    // Adding a vector to a matrix changes the diagonal only, so (3, 3) grows by 4 and (2, 1)
    // stays.
    plus += CVect(4, 1.0, 2.0, 3.0, 4.0);
    EXPECT_EQ(plus(3, 3), m(3, 3) + 4.0);
    EXPECT_EQ(plus(2, 1), m(2, 1));

    // 3x3 blocks in a larger matrix.
    CMat big(33, 33);
    const CMat3 blk(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The indices name the top left element of the block. It covers rows 30 to 32 and columns 27
    // to 29, and row 30 is the last start that fits in 33 rows.
    big.SetMat3(30, 27, blk);
    EXPECT_EQ(big(30, 27), 1.0);
    EXPECT_EQ(big(32, 29), 9.0);
    EXPECT_EQ(big(31, 28), 5.0);
    big.SubAddMat3(30, 27, I33);
    EXPECT_VEC_NEAR(big.GetMat3(30, 27), blk + I33, 0.0);
    // The three vector setters walk in different directions from their start: along the row to (0,
    // 5), down the column to (5, 0), and down both at once to (12, 22).
    big.SetRowVect3(0, 3, CVect3(1, 2, 3));
    big.SetClmVect3(3, 0, CVect3(4, 5, 6));
    big.SetDiagVect3(10, 20, CVect3(7, 8, 9));
    EXPECT_EQ(big(0, 5), 3.0);
    EXPECT_EQ(big(5, 0), 6.0);
    EXPECT_EQ(big(12, 22), 9.0);
    EXPECT_EQ(big(11, 21), 8.0);

    big(31, 31) = 6.0;
    const CVect d = diag(big);
    EXPECT_EQ(d.nRow, 33);
    EXPECT_EQ(d(31), 6.0);
    // Given a vector, diag works the other way and builds a square matrix. A row vector must serve
    // as well as a column, hence the transposed case.
    const CMat D = diag(CVect(3, 1.0, 2.0, 3.0));
    EXPECT_EQ(D.nRow, 3);
    EXPECT_EQ(D(2, 2), 3.0);
    EXPECT_EQ(D(2, 1), 0.0);
    EXPECT_EQ(diag(~CVect(3, 1.0, 2.0, 3.0)).nClm, 3);

    CMat s(2, 2);
    s.SetRow(0, 1.0, 2.0);
    s.SetRow(1, 4.0, 3.0);
    // Each mirrored pair is replaced by its mean, (2 + 4) / 2 = 3; the diagonal keeps its values.
    symmetry(s);
    EXPECT_EQ(s(0, 1), 3.0);
    EXPECT_EQ(s(1, 0), 3.0);
    EXPECT_EQ(s(1, 1), 3.0);
    s(0, 0) = -1;
    // Sum of the absolute values: 1 + 3 + 3 + 3 = 10.
    EXPECT_EQ(norm1(s), 10.0);
}

TEST(KalmanMat, RowProducts)
{
    TestRng rng(33);
    const CMat A = randomMat(rng, 33, 33), B = randomMat(rng, 33, 33);
    const EMat AB = toE(A) * toE(B), ABt = toE(A) * toE(B).transpose();
    CMat R(33, 33), RT(33, 33);
    // Each call fills just row r of the result, so a whole product takes one call per row.
    for (int r = 0; r < 33; r++) {
        RowMul(R, A, B, r);
        RowMulT(RT, A, B, r);
    }
    EXPECT_LE(maxDiff(R, AB), 1e-13);
    EXPECT_LE(maxDiff(RT, ABt), 1e-13);
    // The result may be the left operand itself.
    CMat inPlace = A;
    // Row r of the product needs only row r of the left operand and all of B, so rows already
    // overwritten are not read again. This would not hold if the result were B.
    for (int r = 0; r < 33; r++)
        RowMul(inPlace, inPlace, B, r);
    EXPECT_LE(maxDiff(inPlace, AB), 1e-13);
}

TEST(KalmanMat, InverseAgainstEigen)
{
    TestRng rng(34);
    for (int n : {1, 2, 3, 7, 18, 21, 33}) {
        for (int rep = 0; rep < 5; rep++) {
            CMat A = randomMat(rng, n, n);
            // Odd repetitions put the diagonal between 2 and 4, even ones between -4 and -2, so
            // pivots of either sign must work.
            for (int i = 0; i < n; i++)
                A(i, i) += rep % 2 ? 3.0 : -3.0;  // well conditioned
            const CMat Ai = inv(A);
            const EMat I = toE(A) * toE(Ai) - EMat::Identity(n, n);
            EXPECT_LT(I.cwiseAbs().maxCoeff(), 1e-10) << n;
            EXPECT_LE(maxDiff(Ai, toE(A).partialPivLu().inverse()), 1e-12) << n;
        }
    }
}

TEST(KalmanMat, InverseEdgeCases)
{
    // Regular, but with a zero in the first pivot place, so it can only be inverted by exchanging
    // rows. It is its own inverse.
    CMat swap(2, 2);
    swap.SetRow(0, 0.0, 1.0);
    swap.SetRow(1, 1.0, 0.0);
    testing::internal::CaptureStdout();
    const CMat si = inv(swap);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LE(maxDiff(si, toE(swap)), 0.0);

    // A zero or numerically singular matrix: one line on the console, zeros back.
    CMat nearly(4, 4, 0.0);
    // One good pivot, one of 1e-17 and two zero rows: inv must report this rather than return huge
    // values.
    nearly(0, 0) = 1.0;
    nearly(1, 1) = 1e-17;
    for (const CMat &m : {CMat(4, 4), nearly}) {
        testing::internal::CaptureStdout();
        const CMat zi = inv(m);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "INSMath CMat inv error!\r\n");
        EXPECT_LE(maxDiff(zi, EMat::Zero(4, 4)), 0.0);
    }

    // Not square: the row-count square of zeros, silently.
    CMat wide(2, 3, 1.0);
    testing::internal::CaptureStdout();
    const CMat wi = inv(wide);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LE(maxDiff(wi, EMat::Zero(2, 2)), 0.0);
}

TEST(KalmanScalar, AssertYawDifferenceAndDegreeMinutes)
{
    // The result is true when the condition fails, the reverse of what a caller might expect.
    EXPECT_TRUE(INSMathAssert(false));
    EXPECT_FALSE(INSMathAssert(true));

    // A difference past half a turn is brought back by a full one: 3 - (-3) = 6 becomes about
    // -0.283. The upper limit itself wraps too, so 3.14159265358979 comes back negative.
    EXPECT_EQ(diffYaw(3.0, -3.0), 6.0 - 6.28318530717958);
    EXPECT_EQ(diffYaw(-3.0, 3.0), -6.0 + 6.28318530717958);
    EXPECT_EQ(diffYaw(3.14159265358979, 0.0), 3.14159265358979 - 6.28318530717958);
    EXPECT_EQ(diffYaw(0.5, 0.25), 0.25);

    // The packed form is degrees times 100 plus minutes, with the sign on the whole: 0.5 degrees
    // is 30, and minus 12 degrees 34.5 minutes is -1234.5.
    EXPECT_DOUBLE_EQ(r2dm(0.5 * 0.017453292519943278), 30.0);
    EXPECT_DOUBLE_EQ(r2dm(-(12 + 34.5 / 60) * 0.017453292519943278), -1234.5);
    EXPECT_DOUBLE_EQ(dm2r(3030), 30.5 * 0.017453292519943278);
    EXPECT_DOUBLE_EQ(dm2r(-11459.25), -(114 + 59.25 / 60) * 0.017453292519943278);
    TestRng rng(35);
    for (int i = 0; i < 100; i++) {
        const double r = rng.uni(-3.1, 3.1);
        EXPECT_NEAR(dm2r(r2dm(r)), r, 1e-14);
    }
}

}  // namespace
