#pragma once

#include <Ravelith/Algorithm/IoAlgorithm.h>

#include <memory>
#include <string>

namespace Ravelith {

class SharedImageSet;

/// The common part of the algorithms that keep one image set in one file (PNG, NIfTI, MetaImage): created on
/// an empty list they load the file at location(), created on a list of one image set they save it there.
/// A failed run logs "Could not load <format> file '<location>'" (or "Could not save ...") under the
/// format's category; a save that runs out of memory says so after it ("...: memory ran out (2.0 GiB asked for)").
class ImageFileIoAlgorithm : public IoAlgorithm
{
public:
    ~ImageFileIoAlgorithm() override;

    void compute() override;
    OwningDataList takeOutput() override;

    /// Why a file of one header (NIfTI, MetaImage) cannot hold the set's frames: "differ in size or type" or "are
    /// placed differently" (of the frames); empty when every frame has the first one's descriptor and placement.
    static std::string framesRefusal(const SharedImageSet& set);

protected:
    /// The format name ("NIfTI") names the files in the failure messages, logged under the category.
    ImageFileIoAlgorithm(const DataList& data, std::string formatName, std::string category);

    /// Whether the list suits an image file algorithm: empty (load) or exactly one image set (save). When it
    /// does and `created` is given, a new Io on the list is stored there.
    template <typename Io>
    static bool createCompatibleAs(const DataList& data, Algorithm** created)
    {
        const bool ok = acceptsData(data);
        if (ok && created)
            *created = new Io(data);
        return ok;
    }
    static bool acceptsData(const DataList& data);

    /// The image set of the file; null, with a log line, when it cannot be read.
    virtual std::unique_ptr<SharedImageSet> loadFile(const Filesystem::Path& path) const = 0;
    /// Writes the set to the file; false, with a log line, when it cannot be stored. A std::bad_alloc passes to
    /// compute(), which tells it.
    virtual bool saveFile(const SharedImageSet& set, const Filesystem::Path& path) const = 0;

private:
    std::string m_formatName;
    std::string m_category;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
