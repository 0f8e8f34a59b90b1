#pragma once

/// Declarations of Eigen's fixed-size matrices for headers that only name them, so that their users need not
/// parse Eigen. Include <Eigen/Core> to use them.
namespace Eigen {
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
} // namespace Eigen

namespace Ravelith::EigenFwd {
/// The column-major fixed-size matrix Eigen calls Matrix<T, R, C> (Vector3d is Fixed<double, 3, 1>).
template <typename T, int R, int C>
using Fixed = Eigen::Matrix<T, R, C, 0, R, C>;

using Vector2i = Fixed<int, 2, 1>;
using Vector3i = Fixed<int, 3, 1>;
using Vector4i = Fixed<int, 4, 1>;
using Vector2f = Fixed<float, 2, 1>;
using Vector3f = Fixed<float, 3, 1>;
using Vector4f = Fixed<float, 4, 1>;
using Vector2d = Fixed<double, 2, 1>;
using Vector3d = Fixed<double, 3, 1>;
using Vector4d = Fixed<double, 4, 1>;
using Matrix2d = Fixed<double, 2, 2>;
using Matrix3d = Fixed<double, 3, 3>;
using Matrix4d = Fixed<double, 4, 4>;
using Matrix3f = Fixed<float, 3, 3>;
using Matrix4f = Fixed<float, 4, 4>;
} // namespace Ravelith::EigenFwd
