/*
 * Keeps an ordered list of shared images, with a timestamp and a "was set" flag for each at the
 * same index, so the three vectors have to grow and shrink together. Lookups go through
 * getShared(), where -1 stands for the current frame and an index that names no frame gives null
 * or a neutral value. The set as a whole is placed by its current frame, and by the matrix stored
 * in Data while it has no frames. World-to-image is the stored direction; image-to-world is
 * derived from it.
 */
#include <Ravelith/Image/PlacedGeometry.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/MemImage.h>

#include <Eigen/LU>
#include <cstring>

namespace Ravelith {

// Takes the placement from the set and not from the image, so that a set which places its frames
// by other means, such as tracking, is respected. The index must name a frame, or be -1 on a set
// that has frames, because the image is dereferenced unchecked.
ImageDescriptorWorld placedGeometry(const SharedImageSet& set, int index)
{
    return ImageDescriptorWorld(set.get(index)->descriptor(), set.matrixToWorld(index));
}

SharedImageSet::SharedImageSet(std::string name) : Data(std::move(name)) {}

SharedImageSet::SharedImageSet(std::shared_ptr<SharedImage> image) : Data(std::string())
{
    add(std::move(image));
}

SharedImageSet::SharedImageSet(std::shared_ptr<MemImage> image) : Data(std::string())
{
    add(std::move(image));
}

SharedImageSet::SharedImageSet(const SharedImageSet& other, bool withImages, bool shareImages)
    : Data(other)
    , Selectable(other)
    , m_properties(other.m_properties)
{
    // The set's own matrix follows what the source reports, so that a set without frames keeps the
    // placement of the source's current frame.
    Data::setMatrixFromWorld(other.matrix());
    // Leaving here keeps images, timestamps and flags all empty, and so still equal in length.
    if (!withImages)
        return;
    m_images.reserve(other.m_images.size());
    // Sharing copies only the pointers, so a later change to an image, its matrix included, shows
    // in both sets; otherwise each image is cloned.
    for (const auto& image : other.m_images)
        m_images.push_back(shareImages ? image : std::shared_ptr<SharedImage>(image->clone()));
    m_timestamps = other.m_timestamps;
    m_hasTimestamp = other.m_hasTimestamp;
}

SharedImageSet::~SharedImageSet() = default;

std::unique_ptr<SharedImageSet> SharedImageSet::copy(bool withImages, bool shareImages) const
{
    return std::unique_ptr<SharedImageSet>(new SharedImageSet(*this, withImages, shareImages));
}

// NoImages wins over ShallowCopy when both are given. The work goes to copy(), which
// TrackedSharedImageSet defines for itself to keep its own type and tracking.
std::unique_ptr<SharedImageSet> SharedImageSet::clone(Flags<CloneOptions> options) const
{
    if (options.test(NoImages))
        return copy(false, false);
    return copy(true, options.test(ShallowCopy));
}

// A focus outside the list falls back to the first frame: with 3 frames, a focus of 4 gives 0.
// Only an empty set gives -1.
int SharedImageSet::currentIndex() const
{
    if (m_images.empty())
        return -1;
    const int focused = focus();
    return focused >= 0 && focused < size() ? focused : 0;
}

SharedImage* SharedImageSet::get(int index) const
{
    return getShared(index).get();
}

std::shared_ptr<SharedImage> SharedImageSet::getShared(int index) const
{
    // On an empty set currentIndex() is -1 again, which the range check below turns into null.
    if (index == -1)
        index = currentIndex();
    if (index < 0 || index >= size())
        return nullptr;
    return m_images[static_cast<size_t>(index)];
}

Image* SharedImageSet::img(int index) const
{
    SharedImage* image = get(index);
    return image ? image->img() : nullptr;
}

MemImage* SharedImageSet::mem(int index) const
{
    SharedImage* image = get(index);
    return image ? image->mem() : nullptr;
}

bool SharedImageSet::hasGl(int index) const
{
    SharedImage* image = get(index);
    return image && image->hasGl();
}

void SharedImageSet::add(std::shared_ptr<SharedImage> image)
{
    if (!image)
    {
        Log::write(Log::Error, "SharedImageSet", "Cannot add an empty image to the image set '{}'", name());
        return;
    }
    m_images.push_back(std::move(image));
    // The 0.0 is a placeholder; the false flag is what tells it from a timestamp really set to 0.
    m_timestamps.push_back(0.0);
    m_hasTimestamp.push_back(false);
}

void SharedImageSet::add(const std::vector<std::shared_ptr<SharedImage>>& images)
{
    for (const auto& image : images)
        add(image);
}

void SharedImageSet::add(std::shared_ptr<MemImage> image)
{
    // Checked before wrapping, since a SharedImage made around a null pointer would itself be
    // non-null and pass the check in the other add().
    if (!image)
    {
        Log::write(Log::Error, "SharedImageSet", "Cannot add an empty image to the image set '{}'", name());
        return;
    }
    add(std::make_shared<SharedImage>(std::move(image)));
}

// Exchanges the image only: the frame keeps its timestamp and flag. Unlike the lookups, this and
// remove() reject -1 instead of taking it as the current frame.
bool SharedImageSet::replace(int index, std::shared_ptr<SharedImage> image)
{
    if (!image || index < 0 || index >= size())
        return false;
    m_images[static_cast<size_t>(index)] = std::move(image);
    return true;
}

bool SharedImageSet::remove(int index)
{
    if (index < 0 || index >= size())
        return false;
    // All three vectors lose the same entry, so later frames keep their own timestamps. The focus
    // is not moved: with 3 frames and focus 2, removing one leaves 2 frames and currentIndex()
    // falls back to 0.
    const auto offset = static_cast<std::ptrdiff_t>(index);
    m_images.erase(m_images.begin() + offset);
    m_timestamps.erase(m_timestamps.begin() + offset);
    m_hasTimestamp.erase(m_hasTimestamp.begin() + offset);
    return true;
}

void SharedImageSet::removeAll()
{
    m_images.clear();
    m_timestamps.clear();
    m_hasTimestamp.clear();
}

Eigen::Matrix4d SharedImageSet::matrix(int index) const
{
    SharedImage* image = get(index);
    return image ? image->matrix() : Eigen::Matrix4d::Identity();
}

void SharedImageSet::setMatrix(int index, const Eigen::Matrix4d& worldToImage)
{
    // The matrix is written into the image itself, so whoever else shares that image sees it too.
    if (SharedImage* image = get(index))
        image->setMatrix(worldToImage);
}

// Tells whether the set's placement of a frame is exactly the matrix its image carries, which need
// not hold when the set computes matrix(index) from tracking.
bool SharedImageSet::placesByItsImage(int index) const
{
    const SharedImage* image = get(index);
    if (!image)
        return false;
    const Eigen::Matrix4d placing = matrix(index);
    // Compares all 16 doubles bit by bit, without tolerance: a rounding difference, or 0.0 against
    // -0.0, counts as different.
    return std::memcmp(placing.data(), image->matrix().data(), sizeof(double) * 16) == 0;
}

// Asks the image for its own inverse where the image decides the placement, and inverts the set's
// matrix otherwise. A missing frame takes the second way and gives the identity.
Eigen::Matrix4d SharedImageSet::matrixToWorld(int index) const
{
    return placesByItsImage(index) ? get(index)->matrixToWorld() : matrix(index).inverse();
}

void SharedImageSet::setMatrixToWorld(int index, const Eigen::Matrix4d& imageToWorld)
{
    setMatrix(index, imageToWorld.inverse());
}

// One frame with a timestamp is enough here, whereas TrackingSequence::hasTimestamps() asks for
// all entries to have one.
bool SharedImageSet::hasTimestamps() const
{
    for (bool b : m_hasTimestamp)
        if (b)
            return true;
    return false;
}

double SharedImageSet::timestamp(int index) const
{
    if (index == -1)
        index = currentIndex();
    if (index < 0 || index >= size())
        return 0.0;
    return m_timestamps[static_cast<size_t>(index)];
}

void SharedImageSet::setTimestamp(int index, double timestamp)
{
    if (index == -1)
        index = currentIndex();
    if (index < 0 || index >= size())
        return;
    m_timestamps[static_cast<size_t>(index)] = timestamp;
    m_hasTimestamp[static_cast<size_t>(index)] = true;
}

Data::Kind SharedImageSet::kind() const
{
    const SharedImage* image = get(-1);
    return image && image->descriptor().dimension() == 3 ? VOLUME : IMAGE;
}

void SharedImageSet::setModality(Modality modality)
{
    Data::setModality(modality);
    for (const auto& image : m_images)
        image->setModality(modality);
}

Eigen::Matrix4d SharedImageSet::matrix() const
{
    return matrixFromWorld();
}

void SharedImageSet::setMatrix(const Eigen::Matrix4d& worldToImage)
{
    setMatrixFromWorld(worldToImage);
}

Eigen::Matrix4d SharedImageSet::matrixFromWorld() const
{
    return m_images.empty() ? Data::matrixFromWorld() : matrix(-1);
}

void SharedImageSet::setMatrixFromWorld(const Eigen::Matrix4d& worldToImage)
{
    // Stored in Data as well, so that the placement remains available once the set has no frames.
    // Every frame then receives this same matrix, replacing any differences between them.
    Data::setMatrixFromWorld(worldToImage);
    for (int i = 0; i < size(); ++i)
        setMatrix(i, worldToImage);
}

Eigen::Matrix4d SharedImageSet::matrixToWorld() const
{
    return m_images.empty() ? Data::matrixToWorld() : matrixToWorld(-1);
}

void SharedImageSet::setMatrixToWorld(const Eigen::Matrix4d& imageToWorld)
{
    setMatrixFromWorld(imageToWorld.inverse());
}

Geometry::AlignedBox SharedImageSet::bounds() const
{
    Geometry::AlignedBox box;
    for (int i = 0; i < size(); ++i)
    {
        const ImageDescriptor d = m_images[static_cast<size_t>(i)]->descriptor();
        // Each image is taken as a box centred on its own origin: an extent of (200, 100, 50) runs
        // from (-100, -50, -25) to (100, 50, 25) before it is moved to the world.
        const Eigen::Vector3d half = 0.5 * d.extent();
        box.addBox(Geometry::AlignedBox(-half, half).transformed(matrixToWorld(i)));
    }
    return box;
}

std::string SharedImageSet::describe() const
{
    if (!name().empty())
        return name();
    return size() == 1 ? "Image" : "Image set";
}

ImageDescriptor SharedImageSet::descriptor() const
{
    const SharedImage* image = get(-1);
    return image ? image->descriptor() : ImageDescriptor();
}

} // namespace Ravelith
