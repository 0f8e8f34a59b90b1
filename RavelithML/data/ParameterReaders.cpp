#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Core/Properties.h>

namespace Ravelith::ML::detail {

namespace {

template <typename Scalar>
bool readThreeTwoOrOne(const Properties& properties, const std::string& name, Eigen::Matrix<Scalar, 3, 1>& out,
                       const Eigen::Matrix<Scalar, 3, 1>& fallback)
{
    if (properties.param(name, out))
        return true;
    Eigen::Matrix<Scalar, 2, 1> two;
    if (properties.param(name, two))
    {
        out = Eigen::Matrix<Scalar, 3, 1>(two[0], two[1], fallback[2]);
        return true;
    }
    Scalar one = 0;
    if (properties.param(name, one))
    {
        out = Eigen::Matrix<Scalar, 3, 1>::Constant(one);
        return true;
    }
    return false;
}

} // namespace

bool readVec3iOrVec2iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out,
                              const Eigen::Vector3i& fallback)
{
    return readThreeTwoOrOne(properties, name, out, fallback);
}

bool readVec3OrVec2OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out,
                            const Eigen::Vector3d& fallback)
{
    return readThreeTwoOrOne(properties, name, out, fallback);
}

} // namespace Ravelith::ML::detail
