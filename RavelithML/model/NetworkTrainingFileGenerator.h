#pragma once

#include <Ravelith/Core/Configurable.h>

#include <cstdint>
#include <string>

namespace Ravelith {
class Image;
}

namespace Ravelith::ML {

/// Writes the files needed to train a sample network in an outside framework, filled from master templates in
/// the folder "Masters" of the default ML model folder: a training and a deployment network description for
/// Caffe, or a training script for TensorFlow (an output path ending in ".py"), and a ".configtxt" descriptor
/// of the network. Failures are logged under "ML.NetworkTrainingFileGenerator"; nothing is thrown.
///
/// Keys: "Number of Filters", "Kernel Size", "Pooling Size", "Dropout Ratio", "Last Layer Width", "Batch Size".
class NetworkTrainingFileGenerator : public Configurable
{
public:
    NetworkTrainingFileGenerator() = default;
    ~NetworkTrainingFileGenerator() override = default;

    /// Reads the six settings; an absent or unreadable key leaves its setting unchanged. Null does nothing.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// Writes the six settings. Null does nothing.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    /// Writes the network files and the descriptor for a network of the given kind.
    /// @param outputPath the training network file, or with ".py" the TensorFlow script
    /// @param dataListPath the training data list named in the files
    /// @param imageWise one prediction per image (else pixel-wise)
    /// @param classification classification (else regression)
    /// @param sampleSize edge length of the training samples; 0 or less uses whole images
    /// @param sampleImage channels, slices, height and width are taken from it; null does nothing
    /// @param numLabels network outputs
    /// @param rgbTrick the network sees three channels in place of the image's channels and slices
    /// @param resolution, normalizeImages, dimDivisor, subdivisionsMaxSize written to the descriptor
    void generateNetworkTrainingFile(const std::string& outputPath, const std::string& dataListPath, bool imageWise,
                                     bool classification, int32_t sampleSize, const Image* sampleImage,
                                     int32_t numLabels, bool rgbTrick, double resolution, bool normalizeImages,
                                     int32_t dimDivisor, int32_t subdivisionsMaxSize);

    /// The path of the last descriptor the generator tried to write.
    const std::string& configFilePath() const { return m_configFilePath; }

    int32_t batchSize = 1;
    int32_t numberOfFilters = 8;
    int32_t kernelSize = 5;
    int32_t poolingSize = 2;
    double dropoutRatio = 0.25;
    int32_t lastLayerWidth = 32;

private:
    std::string m_configFilePath;
};

} // namespace Ravelith::ML
