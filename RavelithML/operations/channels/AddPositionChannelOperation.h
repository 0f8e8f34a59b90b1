#pragma once

#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Properties.h>

#include <memory>

namespace Ravelith::ML {

class AddPositionAsChannelAlgorithm;

/// Appends the pixel coordinates, normalised around the image centre, as three float channels after the
/// channels of every image (a new set). CPU only: the device is ForceCPU unless configured otherwise.
class AddPositionChannelOperation : public Operation
{
public:
    explicit AddPositionChannelOperation(Properties settings = {});
    ~AddPositionChannelOperation() override;

    /// Keeps a copy of the properties, then configures the base from them.
    bool configure(const Properties& properties) override;

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// The properties the operation was constructed or last configured with.
    const Properties& settings() const { return m_settings; }

private:
    Properties m_settings;
    // Created on the first run and reused with a new input on every run.
    mutable std::unique_ptr<AddPositionAsChannelAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML
