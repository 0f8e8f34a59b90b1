/*
 * Moves keypoints and boxes along with images whose matrices an operation changes. process first
 * copies the matrices of the item's images, then lets the base class visit the elements while
 * hooks note which one is current. newImageMatrix combines a collected matrix with the operation,
 * and processPoints and processBoxes apply the inverse of the resulting change. The collected
 * matrices are valid during one run and are cleared after it.
 */
#include <RavelithML/operations/MatrixBasedOperation.h>

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/LU>
#include <limits>

namespace Ravelith::ML {

MatrixBasedOperation::MatrixBasedOperation(std::string name) : Operation(std::move(name), Everything) {}

void MatrixBasedOperation::onMatricesCollected(const DataItem&) {}

void MatrixBasedOperation::process(DataItem& item)
{
    // Collected before the first element is processed, because processing an image may change its
    // matrices while boxes and keypoints visited later still need the old ones.
    collectMatrices(item);
    onMatricesCollected(item);
    // The pointer tells getCurrentMatrices which element is being processed. One-shot hooks stay
    // in place for the whole run, so it is set anew for each processed element.
    addOneShotPreProcessHook([this](Operation&, DataElement* element) { m_currentElement = element; });
    addOneShotPostProcessHook([this](Operation&, DataElement*) { m_currentElement = nullptr; });
    Operation::process(item);
    m_collectedMatrices.clear();
    m_firstImageElement = nullptr;
}

void MatrixBasedOperation::collectMatrices(const DataItem& item)
{
    m_collectedMatrices.clear();
    m_firstImageElement = nullptr;
    for (const auto& [name, element] : item.elements())
    {
        const auto* imageElement = dynamic_cast<const ImageElement*>(element.get());
        if (!imageElement || !imageElement->sis())
            continue;
        const SharedImageSet& images = *imageElement->sis();
        requireOneToOneMatrixMapping(images);
        Matrices matrices;
        matrices.reserve(static_cast<size_t>(images.size()));
        for (int i = 0; i < images.size(); ++i)
            matrices.push_back(images.matrix(i));
        // The first image element in the item's order that holds a set becomes the reference for
        // elements without matrices of their own.
        if (!m_firstImageElement)
            m_firstImageElement = element.get();
        m_collectedMatrices[element.get()] = std::move(matrices);
    }
}

const MatrixBasedOperation::Matrices& MatrixBasedOperation::getCurrentMatrices() const
{
    // Static, so that the reference returned when nothing was collected stays valid.
    static const Matrices empty;
    if (m_currentElement)
        if (auto it = m_collectedMatrices.find(m_currentElement); it != m_collectedMatrices.end())
            return it->second;
    // Reached for boxes and keypoints, which have no entry of their own, and outside the
    // processing of an element.
    if (m_firstImageElement)
        if (auto it = m_collectedMatrices.find(m_firstImageElement); it != m_collectedMatrices.end())
            return it->second;
    return empty;
}

Eigen::Matrix4d MatrixBasedOperation::checkedInverse(const Eigen::Matrix4d& matrix, const char* what) const
{
    Eigen::FullPivLU<Eigen::Matrix4d> lu(matrix);
    if (!lu.isInvertible() || !matrix.allFinite())
        throwOperationError(std::string("The ") + what + " matrix cannot be inverted.");
    return lu.inverse();
}

Eigen::Matrix4d MatrixBasedOperation::alongImageAxes(const Eigen::Matrix4d& m, int index) const
{
    const Matrices& matrices = getCurrentMatrices();
    if (index >= 0 && static_cast<size_t>(index) < matrices.size())
    {
        const Eigen::Matrix4d& c = matrices[static_cast<size_t>(index)];
        Eigen::FullPivLU<Eigen::Matrix4d> lu(c);
        // A matrix without an inverse is no error here: the operation is then returned unchanged.
        if (lu.isInvertible() && c.allFinite())
            return lu.inverse() * m * c;
    }
    return m;
}

Eigen::Matrix4d MatrixBasedOperation::newImageMatrix(int index, const Eigen::Matrix4d& op, bool relative) const
{
    const Matrices& current = getCurrentMatrices();
    // Without a collected matrix the operation itself is the result, whether or not the relative
    // form was asked for.
    if (index < 0 || static_cast<size_t>(index) >= current.size())
        return op;
    const Eigen::Matrix4d& c = current[static_cast<size_t>(index)];
    Eigen::Matrix4d n = c * op;
    if (keepSameCenter())
    {
        const Eigen::Matrix4d cInverse = checkedInverse(c, "image");
        // The point p that c sends to the origin satisfies R·p = -t, and this translation makes n
        // send it there too; the translation of op is overwritten. Example: c shifts by (10, 0, 0)
        // and op turns 90 degrees about z, so p = (-10, 0, 0), the new translation is (0, 10, 0),
        // and n·p = (0, -10, 0) + (0, 10, 0) = 0.
        n.block<3, 1>(0, 3) = n.block<3, 3>(0, 0) * cInverse.block<3, 3>(0, 0) * c.block<3, 1>(0, 3);
    }
    if (relative)
        return checkedInverse(c, "image") * n;
    return n;
}

namespace {
Eigen::Vector3d mapPoint(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
    return (m * Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0)).head<3>();
}
} // namespace

std::shared_ptr<KeypointSet> MatrixBasedOperation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    if (!keypoints)
        return nullptr;
    for (int n = 0; n < keypoints->size(); ++n)
    {
        // The relative matrix is c⁻¹·n, so its inverse n⁻¹·c takes a point p to the q with n·q =
        // c·p. It is computed once per frame and the points are changed in place.
        const Eigen::Matrix4d inverse = checkedInverse(newImageMatrix(n, opMatrix(n), true), "keypoint transformation");
        for (auto& channel : keypoints->keypoints[static_cast<size_t>(n)])
            for (auto& point : channel)
                point = mapPoint(inverse, point);
    }
    return keypoints;
}

std::shared_ptr<BoundingBoxSet> MatrixBasedOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    if (!boxes)
        return nullptr;
    for (int n = 0; n < boxes->size(); ++n)
    {
        const Eigen::Matrix4d inverse = checkedInverse(newImageMatrix(n, opMatrix(n), true), "box transformation");
        for (auto& channel : boxes->boxes[static_cast<size_t>(n)])
            for (auto& box : channel)
            {
                // Both bounds start at the far end of the range, so the first corner replaces
                // them.
                Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
                Eigen::Vector3d high = -low;
                for (int corner = 0; corner < 8; ++corner)
                {
                    Eigen::Vector3d offset;
                    // The three bits of corner choose the side on x, y and z: corner 5, binary
                    // 101, lies at +x, -y, +z.
                    for (int axis = 0; axis < 3; ++axis)
                        offset[axis] = ((corner >> axis) & 1 ? 0.5 : -0.5) * box.extent[axis];
                    const Eigen::Vector3d mapped = mapPoint(inverse, box.center + offset);
                    low = low.cwiseMin(mapped);
                    high = high.cwiseMax(mapped);
                }
                // The box stays parallel to the axes and encloses the mapped corners. An extent of
                // (4, 2, 2) turned 90 degrees about z becomes (2, 4, 2); turned 45 degrees it
                // grows to about (4.24, 4.24, 2).
                box.center = (low + high) / 2.0;
                box.extent = high - low;
            }
    }
    return boxes;
}

} // namespace Ravelith::ML
