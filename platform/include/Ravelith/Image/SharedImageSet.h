#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Utils.h>
#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/SharedImage.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Image;
class MemImage;

/// An ordered set of images (frames), each shared by std::shared_ptr, with per-frame timestamps, set-level
/// properties and data components, and a selection of frames.
///
/// Index -1 names the current frame: the focused one (Selectable::focus), or the first when the focus lies
/// outside the set. Every accessor taking an index returns null (false for hasGl) for an index outside the
/// set.
///
/// The matrix of a frame maps world to image coordinates (matrixConvention() is MatrixFromWorld); the
/// set's matrix() is that of the current frame.
class SharedImageSet : public Data, public Selectable
{
public:
    /// Bits of clone(): 0 gives an independent deep copy; ShallowCopy a new set holding the same image
    /// objects; NoImages a set without frames that keeps the set-level attributes (name, modality,
    /// matrix, properties, selection and every data component). A tracked set stays tracked.
    enum CloneOptions : int
    {
        DeepCopy = 0,
        NoImages = 1,
        ShallowCopy = 4,
    };

    explicit SharedImageSet(std::string name = {});
    /// A set of one frame.
    explicit SharedImageSet(std::shared_ptr<SharedImage> image);
    /// A set of one frame over a memory image.
    explicit SharedImageSet(std::shared_ptr<MemImage> image);
    /// Copies are made with clone(), which says what is shared.
    SharedImageSet(const SharedImageSet&) = delete;
    SharedImageSet& operator=(const SharedImageSet&) = delete;
    ~SharedImageSet() override;

    virtual std::unique_ptr<SharedImageSet> clone(Flags<CloneOptions> options = {}) const;
    std::unique_ptr<SharedImageSet> clone(int options) const
    {
        return clone(Flags<CloneOptions>(static_cast<std::underlying_type_t<CloneOptions>>(options)));
    }

    // Frames
    int size() const override { return static_cast<int>(m_images.size()); }
    bool empty() const { return m_images.empty(); }
    /// The index -1 stands for; -1 itself when the set is empty.
    int currentIndex() const;
    SharedImage* get(int index = -1) const;
    std::shared_ptr<SharedImage> getShared(int index = -1) const;
    /// The frame's pixels, brought up to date in memory.
    Image* img(int index = -1) const;
    MemImage* mem(int index = -1) const;
    bool hasGl(int index = -1) const;
    const std::vector<std::shared_ptr<SharedImage>>& images() const { return m_images; }

    /// Appends frames; null frames are skipped with an error.
    void add(std::shared_ptr<SharedImage> image);
    void add(const std::vector<std::shared_ptr<SharedImage>>& images);
    void add(std::shared_ptr<MemImage> image);
    /// Replaces frame i (the timestamp stays); false outside the set or for null.
    bool replace(int index, std::shared_ptr<SharedImage> image);
    /// Removes frame i; false outside the set.
    bool remove(int index);
    void removeAll();

    // Per-frame placement and time
    /// The frame's world → image matrix; identity outside the set.
    virtual Eigen::Matrix4d matrix(int index) const;
    virtual void setMatrix(int index, const Eigen::Matrix4d& worldToImage);
    /// Whether the set places the frame by its image's own matrix: matrix(index) is the image's, bit for bit (so that
    /// a matrix holding NaN is still known as the image's own); not where a tracking in use places it elsewhere.
    bool placesByItsImage(int index) const;
    /// The frame's image → world matrix: the image's own where the set places the frame by the image's matrix (not
    /// the inverse of its inverse, which differs in the last bits or holds no finite number), else the inverse of
    /// matrix(index).
    Eigen::Matrix4d matrixToWorld(int index) const;
    void setMatrixToWorld(int index, const Eigen::Matrix4d& imageToWorld);
    bool hasTimestamps() const;
    /// The timestamp of frame i; 0 when it has none.
    double timestamp(int index = -1) const;
    void setTimestamp(int index, double timestamp);

    // Data
    Kind kind() const override;
    /// Also sets the modality of every frame.
    void setModality(Modality modality) override;
    /// The current frame's matrices; the set's own when it has no frames. Setting sets every frame (and the
    /// set's own matrix, which frames added later do not take over).
    Eigen::Matrix4d matrix() const override;
    void setMatrix(const Eigen::Matrix4d& worldToImage) override;
    Eigen::Matrix4d matrixFromWorld() const override;
    void setMatrixFromWorld(const Eigen::Matrix4d& worldToImage) override;
    Eigen::Matrix4d matrixToWorld() const override;
    void setMatrixToWorld(const Eigen::Matrix4d& imageToWorld) override;
    /// The world bounds of all frames.
    Geometry::AlignedBox bounds() const override;
    std::string describe() const override;

    /// Free-form set-level settings, such as the bool "topDown".
    Properties& properties() { return m_properties; }
    const Properties& properties() const { return m_properties; }

    /// The current image's descriptor (a default descriptor when the set is empty).
    ImageDescriptor descriptor() const;

protected:
    SharedImageSet(const SharedImageSet& other, bool withImages, bool shareImages);
    /// A new set of this class copying this one (see clone options).
    virtual std::unique_ptr<SharedImageSet> copy(bool withImages, bool shareImages) const;

private:
    std::vector<std::shared_ptr<SharedImage>> m_images;
    std::vector<double> m_timestamps;
    std::vector<bool> m_hasTimestamp;
    Properties m_properties;
};

} // namespace Ravelith
