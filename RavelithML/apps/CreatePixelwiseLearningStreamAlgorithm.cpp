/*
 * Turns an image stream and a configuration path into a prediction stream. createCompatible
 * screens the selection and builds the algorithm over it. compute replaces the held stream through
 * createStream, then opens and starts it, in that order, if the input is running; takeOutput gives
 * it away. The input stream is borrowed, so it must still exist when compute runs.
 */
#include <RavelithML/apps/CreatePixelwiseLearningStreamAlgorithm.h>
#include <RavelithML/apps/PixelwiseLearningStream.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Stream/ImageStream.h>

namespace Ravelith {

namespace {
constexpr const char* kCreateStreamCategory = "ML.PixelwiseLearningStream";
}

CreatePixelwiseLearningStreamAlgorithm::CreatePixelwiseLearningStreamAlgorithm(ImageStream* inputStream)
    : m_inputStream(inputStream)
{
    registerParameter(&p_configPath);
    configureDefaults();
    p_configPath.setType(PropertiesDetail::FilePath);
}

CreatePixelwiseLearningStreamAlgorithm::~CreatePixelwiseLearningStreamAlgorithm() = default;

bool CreatePixelwiseLearningStreamAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1)
        return false;
    auto* stream = dynamic_cast<ImageStream*>(data[0]);
    // The cast yields null for data of another type, so this one test turns away both a wrong type
    // and a wrong direction.
    if (!stream || stream->kind() == Stream::OUTPUT_STREAM)
        return false;
    if (created)
        *created = new CreatePixelwiseLearningStreamAlgorithm(stream);
    return true;
}

std::unique_ptr<ML::PixelwiseLearningStream>
CreatePixelwiseLearningStreamAlgorithm::createStream(ImageStream* inputStream, const std::string& configPath) const
{
    return std::make_unique<ML::PixelwiseLearningStream>(inputStream, configPath);
}

void CreatePixelwiseLearningStreamAlgorithm::compute()
{
    // Failure is assumed first: each early return below leaves this status standing, and only the
    // two success paths overwrite it.
    setStatus(Error);
    if (!m_inputStream || p_configPath.value().empty())
        return;

    // The stream of an earlier run goes (and closes) before the new one connects to the input.
    m_createdStream.reset();
    m_createdStream = createStream(m_inputStream, p_configPath.value());
    if (m_inputStream->currentState() != Stream::State::Running)
    {
        setStatus(Success);
        return;
    }
    // get() blocks until opening has finished, so starting begins only afterwards. A stream that
    // fails either step is destroyed, which keeps takeOutput from handing it out.
    if (!m_createdStream->openAsync().get())
    {
        Log::write(Log::Error, kCreateStreamCategory, "Failed to open pixelwise learning stream");
        m_createdStream.reset();
        return;
    }
    if (!m_createdStream->startAsync().get())
    {
        Log::write(Log::Error, kCreateStreamCategory, "Failed to start pixelwise learning stream");
        m_createdStream.reset();
        return;
    }
    setStatus(Success);
}

OwningDataList CreatePixelwiseLearningStreamAlgorithm::takeOutput()
{
    OwningDataList list;
    list.add(std::unique_ptr<Data>(m_createdStream.release()));
    return list;
}

} // namespace Ravelith
