/*
 * Keeps one image as a memory copy, a GPU copy or both, and moves pixels across when the stale
 * side is asked for. m_newest tells which copy is current. Whoever writes through a pointer from
 * mem() or gl() must call setDirtyMem() or setDirtyGl() afterwards, or the other side keeps the
 * old pixels. At least one copy has to exist, which the sync steps rely on. The world matrices are
 * kept beside the pixels in both directions.
 */
#include <Ravelith/Image/SharedImage.h>

#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/MemImage.h>

#include <Eigen/LU>
#include <stdexcept>

namespace Ravelith {

SharedImage::SharedImage(const ImageDescriptor& descriptor) : m_mem(MemImage::create(descriptor)) {}

SharedImage::SharedImage(std::shared_ptr<MemImage> image) : m_mem(std::move(image))
{
    if (!m_mem)
        throw std::invalid_argument("SharedImage needs an image");
}

SharedImage::SharedImage(std::shared_ptr<GlImage> image) : m_gl(std::move(image))
{
    if (!m_gl)
        throw std::invalid_argument("SharedImage needs an image");
}

SharedImage::~SharedImage() = default;

std::unique_ptr<SharedImage> SharedImage::clone() const
{
    std::unique_ptr<SharedImage> copy;
    {
        std::lock_guard lock(m_mutex);
        // Copies from the current side; the clone starts with a memory copy alone, even when the
        // pixels came from the GPU.
        if (m_mem && m_newest != Newest::Gl)
            copy = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(m_mem->clone()));
        else
            copy = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(m_gl->download()));
    }
    copy->m_matrix = m_matrix;
    copy->m_matrixToWorld = m_matrixToWorld;
    copy->m_modality = m_modality;
    copy->m_deformation = m_deformation;
    copy->m_mask = m_mask;
    return copy;
}

// The reference points into one of the copies and ends with it, for example when update() or
// makeExclusive() drops that copy.
const ImageDescriptor& SharedImage::descriptor() const
{
    std::lock_guard lock(m_mutex);
    if (m_mem && (m_newest != Newest::Gl || !m_gl))
        return m_mem->descriptor();
    return m_gl->descriptor();
}

ImageDescriptorWorld SharedImage::descriptorWorld() const
{
    return ImageDescriptorWorld(descriptor(), m_matrixToWorld);
}

// The caller must hold m_mutex, here and in syncGlLocked.
void SharedImage::syncMemLocked()
{
    if (!m_mem)
    {
        m_mem = m_gl->download();
        m_newest = Newest::Both;
        return;
    }
    // A memory copy that is the newest already stays so: the GPU copy is still stale.
    if (m_gl && m_newest == Newest::Gl)
    {
        // Copying in place keeps pointers handed out by mem() valid; a new image is made only if
        // that fails.
        if (!m_mem->copyPixelsFrom(m_gl->texture()))
            m_mem = m_gl->download(); // the layout changed on the GPU side
        // copyPixelsFrom leaves the geometry alone, so it is brought over separately.
        m_mem->setGeometryFrom(m_gl->descriptor());
        m_newest = Newest::Both;
    }
}

void SharedImage::syncGlLocked()
{
    if (!m_gl)
    {
        m_gl = std::make_shared<GlImage>(*m_mem);
        m_newest = Newest::Both;
        return;
    }
    // Likewise a GPU copy that is the newest already: the memory copy is still stale.
    if (m_mem && m_newest == Newest::Mem)
    {
        m_gl->upload(*m_mem);
        m_newest = Newest::Both;
    }
}

MemImage* SharedImage::mem()
{
    std::lock_guard lock(m_mutex);
    syncMemLocked();
    return m_mem.get();
}

std::shared_ptr<MemImage> SharedImage::sharedMem()
{
    std::lock_guard lock(m_mutex);
    // Unlike mem(), this does not download when there is only a GPU copy.
    if (!m_mem)
        return nullptr;
    syncMemLocked();
    return m_mem;
}

GlImage* SharedImage::gl()
{
    std::lock_guard lock(m_mutex);
    syncGlLocked();
    return m_gl.get();
}

std::shared_ptr<GlImage> SharedImage::sharedGl()
{
    std::lock_guard lock(m_mutex);
    syncGlLocked();
    return m_gl;
}

Image* SharedImage::img()
{
    return mem();
}

bool SharedImage::hasMem() const
{
    std::lock_guard lock(m_mutex);
    return m_mem != nullptr;
}

bool SharedImage::hasGl() const
{
    std::lock_guard lock(m_mutex);
    return m_gl != nullptr;
}

void SharedImage::syncMem()
{
    std::lock_guard lock(m_mutex);
    syncMemLocked();
}

void SharedImage::syncGl()
{
    std::lock_guard lock(m_mutex);
    syncGlLocked();
}

void SharedImage::sync()
{
    std::lock_guard lock(m_mutex);
    // With a single copy there is nothing to transfer.
    if (m_mem && m_gl)
    {
        if (m_newest == Newest::Gl)
            syncMemLocked();
        else if (m_newest == Newest::Mem)
            syncGlLocked();
    }
    m_newest = Newest::Both;
}

void SharedImage::setDirtyMem()
{
    std::lock_guard lock(m_mutex);
    // After this, gl() finds Newest::Mem and uploads. Without a GPU copy nothing is stale, so the
    // state is Both.
    if (m_mem)
        m_newest = m_gl ? Newest::Mem : Newest::Both;
}

void SharedImage::setDirtyGl()
{
    std::lock_guard lock(m_mutex);
    if (m_gl)
        m_newest = m_mem ? Newest::Gl : Newest::Both;
}

void SharedImage::makeExclusive(Location location)
{
    std::lock_guard lock(m_mutex);
    if (location == CPU)
    {
        // Synced before the other copy is dropped, since that copy may hold the newest pixels.
        syncMemLocked();
        m_gl.reset();
    }
    else
    {
        syncGlLocked();
        m_mem.reset();
    }
    m_newest = Newest::Both;
}

void SharedImage::update(const MemImage& image)
{
    // Works on a clone, so the caller keeps its own image.
    update(std::shared_ptr<MemImage>(image.clone()));
}

void SharedImage::update(std::shared_ptr<MemImage> image)
{
    if (!image)
        return;
    std::lock_guard lock(m_mutex);
    m_mem = std::move(image);
    // The old GPU copy no longer matches; gl() builds a new one from the memory image.
    m_gl.reset();
    m_newest = Newest::Both;
}

void SharedImage::update(const GlImage& image)
{
    std::lock_guard lock(m_mutex);
    m_gl = std::make_shared<GlImage>(image);
    m_mem.reset();
    m_newest = Newest::Both;
}

Eigen::Matrix4d SharedImage::matrix() const
{
    return m_matrix;
}

void SharedImage::setMatrix(const Eigen::Matrix4d& worldToImage)
{
    m_matrix = worldToImage;
    // Both directions are stored, so the matrix must be invertible.
    m_matrixToWorld = worldToImage.inverse();
}

Eigen::Matrix4d SharedImage::matrixToWorld() const
{
    return m_matrixToWorld;
}

void SharedImage::setMatrixToWorld(const Eigen::Matrix4d& imageToWorld)
{
    m_matrixToWorld = imageToWorld;
    m_matrix = imageToWorld.inverse();
}

Eigen::Vector3d SharedImage::pixelToWorld(const Eigen::Vector3d& pixel) const
{
    return descriptorWorld().pixelToWorld(pixel);
}

Eigen::Vector3d SharedImage::worldToPixel(const Eigen::Vector3d& world) const
{
    const ImageDescriptor& d = descriptor();
    const Eigen::Vector4d image = m_matrix * Eigen::Vector4d(world.x(), world.y(), world.z(), 1.0);
    // The fourth component is dropped without a division, which holds for affine matrices.
    return d.imageToPixel(image.head<3>());
}

Eigen::Matrix4d SharedImage::pixelToWorldMatrix() const
{
    // Read from right to left: pixel to image, then image to world.
    return m_matrixToWorld * descriptor().pixelToImageMatrix();
}

Eigen::Matrix4d SharedImage::worldToPixelMatrix() const
{
    return descriptor().imageToPixelMatrix() * m_matrix;
}

void SharedImage::setSpacing(const Eigen::Vector3d& spacing, bool isMetric)
{
    std::lock_guard lock(m_mutex);
    // Both copies are changed, so neither becomes stale and m_newest stays as it is.
    if (m_mem)
        m_mem->setSpacing(spacing, isMetric);
    if (m_gl)
        m_gl->setSpacing(spacing, isMetric);
}

void SharedImage::setShiftScale(double shift, double scale)
{
    std::lock_guard lock(m_mutex);
    if (m_mem)
        m_mem->setShiftScale(shift, scale);
    if (m_gl)
        m_gl->setShiftScale(shift, scale);
}

} // namespace Ravelith
