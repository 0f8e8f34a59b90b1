#pragma once

#include <Ravelith/Core/Utils.h>
#include <Ravelith/Data/Data.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <memory>
#include <mutex>

namespace Ravelith {

class Deformation;
class GlImage;
class Image;
class Mask;
class MemImage;

/// One image (frame) with a memory copy, an optional GPU copy, its placement and a few attributes.
///
/// The two copies are kept in step lazily: setDirtyMem() says the memory copy was written and the GPU copy
/// is stale, setDirtyGl() the other way round; syncMem()/syncGl() bring a copy up to date, creating it when
/// missing. Synchronisation is thread-safe.
///
/// matrix() maps world coordinates to image coordinates (millimetres around the image centre);
/// matrixToWorld() is its inverse. Identity by default.
class SharedImage : public Utils::NotCopyable
{
public:
    enum Location : int
    {
        CPU = 0,
        GPU = 1,
    };

    /// A new memory image of the descriptor (contents undefined). Throws std::invalid_argument for an invalid
    /// descriptor.
    explicit SharedImage(const ImageDescriptor& descriptor);
    /// Over a memory image (shared, not copied). Throws std::invalid_argument for null.
    explicit SharedImage(std::shared_ptr<MemImage> image);
    /// Over a GPU image; the image starts without memory copy. Throws std::invalid_argument for null.
    explicit SharedImage(std::shared_ptr<GlImage> image);
    ~SharedImage();

    /// An independent copy: pixels copied, placement, modality, mask and deformation taken over.
    std::unique_ptr<SharedImage> clone() const;

    const ImageDescriptor& descriptor() const;
    ImageDescriptorWorld descriptorWorld() const;

    /// The memory copy, brought up to date (created from the GPU copy when missing).
    MemImage* mem();
    /// The memory copy brought up to date, or null when there is none.
    std::shared_ptr<MemImage> sharedMem();
    /// The GPU copy, brought up to date (created when missing).
    GlImage* gl();
    std::shared_ptr<GlImage> sharedGl();
    /// The up-to-date representation to read pixels from: the memory copy.
    Image* img();

    bool hasMem() const;
    bool hasGl() const;
    void syncMem();
    void syncGl();
    /// Brings every existing copy up to date.
    void sync();
    /// The memory copy was changed: the GPU copy is stale.
    void setDirtyMem();
    /// The GPU copy was changed: the memory copy is stale.
    void setDirtyGl();
    /// Keeps only the copy at the location, brought up to date first.
    void makeExclusive(Location location);

    /// Replaces the content (and descriptor) by the image; the other copy is dropped.
    void update(const MemImage& image);
    void update(std::shared_ptr<MemImage> image);
    void update(const GlImage& image);

    Eigen::Matrix4d matrix() const;
    void setMatrix(const Eigen::Matrix4d& worldToImage);
    Eigen::Matrix4d matrixFromWorld() const { return matrix(); }
    void setMatrixFromWorld(const Eigen::Matrix4d& worldToImage) { setMatrix(worldToImage); }
    Eigen::Matrix4d matrixToWorld() const;
    void setMatrixToWorld(const Eigen::Matrix4d& imageToWorld);

    Eigen::Vector3d pixelToWorld(const Eigen::Vector3d& pixel) const;
    Eigen::Vector3d worldToPixel(const Eigen::Vector3d& world) const;
    Eigen::Matrix4d pixelToWorldMatrix() const;
    Eigen::Matrix4d worldToPixelMatrix() const;

    /// Sets the spacing on every copy.
    void setSpacing(const Eigen::Vector3d& spacing, bool isMetric = true);
    /// Sets shift and scale on every copy (the stored values are not changed).
    void setShiftScale(double shift, double scale);

    Data::Modality modality() const { return m_modality; }
    void setModality(Data::Modality modality) { m_modality = modality; }

    std::shared_ptr<Deformation> deformation() const { return m_deformation; }
    void setDeformation(std::shared_ptr<Deformation> deformation) { m_deformation = std::move(deformation); }
    std::shared_ptr<Mask> mask() const { return m_mask; }
    void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }

private:
    enum class Newest
    {
        Both,
        Mem,
        Gl,
    };
    void syncMemLocked();
    void syncGlLocked();

    mutable std::mutex m_mutex;
    std::shared_ptr<MemImage> m_mem;
    std::shared_ptr<GlImage> m_gl;
    Newest m_newest = Newest::Both;
    Eigen::Matrix4d m_matrixToWorld = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    Data::Modality m_modality = Data::NA;
    std::shared_ptr<Deformation> m_deformation;
    std::shared_ptr<Mask> m_mask;
};

} // namespace Ravelith
