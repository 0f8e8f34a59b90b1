#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <string>

namespace Ravelith {

class ImageStream;

namespace ML {
class PixelwiseLearningStream;
}

/// Puts a live prediction stream on the selected image stream: computing creates a PixelwiseLearningStream over it
/// with the model configuration of "Model Configuration Path", opens and starts it when the selected stream is
/// running (else it starts by itself once the input runs), and hands it over as the output. Failures are logged
/// under "ML.PixelwiseLearningStream" and leave the status 1.
class CreatePixelwiseLearningStreamAlgorithm : public Algorithm
{
public:
    explicit CreatePixelwiseLearningStreamAlgorithm(ImageStream* inputStream);
    ~CreatePixelwiseLearningStreamAlgorithm() override;

    /// True for exactly one image stream whose kind is not an output stream (Stream::OUTPUT_STREAM); then, given a
    /// target, creates an algorithm over it that the caller owns.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void compute() override;
    /// The stream of the last successful compute, or an empty list when there is none (or it was taken).
    OwningDataList takeOutput() override;

    ImageStream* inputStream() const { return m_inputStream; }

    Parameter<std::string> p_configPath{"Model Configuration Path", "", "", nullptr};

protected:
    /// The stream compute sets up.
    virtual std::unique_ptr<ML::PixelwiseLearningStream> createStream(ImageStream* inputStream,
                                                                      const std::string& configPath) const;

private:
    ImageStream* m_inputStream;
    std::unique_ptr<ML::PixelwiseLearningStream> m_createdStream;
};

} // namespace Ravelith
