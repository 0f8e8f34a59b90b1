/*
 * Shared frame of the image file formats: compute() either loads through loadFile or saves through
 * saveFile, depending on the mode, and turns the result into a status. A loaded set stays in the
 * algorithm until takeOutput() hands it over.
 */
#include <Ravelith/IO/ImageFileIoAlgorithm.h>

#include <Ravelith/Image/ImageSize.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith {

ImageFileIoAlgorithm::ImageFileIoAlgorithm(const DataList& data, std::string formatName, std::string category)
    : IoAlgorithm(data)
    , m_formatName(std::move(formatName))
    , m_category(std::move(category))
{
}

ImageFileIoAlgorithm::~ImageFileIoAlgorithm() = default;

// Compares each frame with frame 0; an empty result means no objection, as for sets of no or one
// frame. The texts complete a log sentence in framesShareGeometry, which also tests for the first
// of them.
std::string ImageFileIoAlgorithm::framesRefusal(const SharedImageSet& set)
{
    for (int i = 1; i < set.size(); ++i)
    {
        if (!set.get(i)->descriptor().isApprox(set.get(0)->descriptor()))
            return "differ in size or type";
        if (!set.matrixToWorld(i).isApprox(set.matrixToWorld(0), 1e-9))
            return "are placed differently";
    }
    return {};
}

bool ImageFileIoAlgorithm::acceptsData(const DataList& data)
{
    return data.empty() || (data.size() == 1 && dynamic_cast<SharedImageSet*>(data[0]));
}

void ImageFileIoAlgorithm::compute()
{
    // Dropped first, so a failed run leaves no earlier result behind.
    m_output.reset();
    if (ioMode() == Load)
    {
        m_output = loadFile(Filesystem::Path(location()));
        if (!m_output)
            return fail(m_category, "Could not load " + m_formatName + " file '" + location() + "'");
    }
    else
    {
        auto* set = dynamic_cast<SharedImageSet*>(input()[0]);
        const std::string failure = "Could not save " + m_formatName + " file '" + location() + "'";
        bool saved = false;
        try
        {
            saved = set && saveFile(*set, Filesystem::Path(location()));
        }
        catch (const std::bad_alloc& noMemory)
        {
            // Running out of memory while saving becomes a failed status with its own text.
            return fail(m_category, failure + ": " + noMemoryText(noMemory));
        }
        if (!saved)
            return fail(m_category, failure);
    }
    setStatus(Success);
}

// Moves the set out, so the algorithm no longer holds it afterwards.
OwningDataList ImageFileIoAlgorithm::takeOutput()
{
    OwningDataList out;
    out.add(std::move(m_output));
    return out;
}

} // namespace Ravelith
