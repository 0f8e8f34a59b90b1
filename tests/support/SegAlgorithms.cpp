/*
 * Records an algorithm's calls in static state that its instances share, so a test can read them
 * without holding the instance. A guard registers that algorithm beside the host's own and
 * unregisters the factory at its end. The statics outlive both, so counts carry over until
 * reset().
 */
#include "support/SegAlgorithms.h"

#include "host/SegmentationPlugin.h"

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::TestSupport {

RecordingConvolutionalCRF::Record& RecordingConvolutionalCRF::record()
{
    static Record r;
    return r;
}

int& RecordingConvolutionalCRF::nextStatus()
{
    static int status = 0;
    return status;
}

void RecordingConvolutionalCRF::reset()
{
    record() = Record{};
    nextStatus() = 0;
}

// m_labels stays null when the first item is no image set; compute() then gives no output.
RecordingConvolutionalCRF::RecordingConvolutionalCRF(const DataList& data)
    : m_labels(dynamic_cast<SharedImageSet*>(data.getItem(0)))
{
    record().data = data.items();
}

RecordingConvolutionalCRF::~RecordingConvolutionalCRF() = default;

bool RecordingConvolutionalCRF::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 2 || !dynamic_cast<SharedImageSet*>(data.getItem(0)) ||
        !dynamic_cast<SharedImageSet*>(data.getItem(1)))
        return false;
    // A null `created` asks for compatibility alone, and nothing is constructed.
    if (created)
        *created = new RecordingConvolutionalCRF(data);
    return true;
}

bool RecordingConvolutionalCRF::configure(const Properties* properties)
{
    ++record().configureCalls;
    // A null configuration counts as a call but leaves the recorded properties as they were.
    if (properties)
        record().properties = *properties;
    return Algorithm::configure(properties);
}

void RecordingConvolutionalCRF::compute()
{
    ++record().computeCalls;
    // Dropped first, so that a failed run leaves no result of an earlier one to take.
    m_output.reset();
    setStatus(nextStatus());
    if (nextStatus() == Success && m_labels)
        m_output = m_labels->clone();
}

OwningDataList RecordingConvolutionalCRF::takeOutput()
{
    ++record().takeOutputCalls;
    return handOver(m_output);
}

SegPluginGuard::SegPluginGuard()
{
    // What the command-line host's segmentation plug-in offers, and what the tests need beside it.
    auto factory = Tool::createSegmentationFactory();
    // Must come before the move below, which gives the factory away.
    factory->registerAlgorithm<RecordingConvolutionalCRF>("ConvolutionalCRF", "Segmentation;Convolutional CRF");
    m_factory = FactoryRegistry::get().registerFactory(std::move(factory));
}

SegPluginGuard::~SegPluginGuard()
{
    FactoryRegistry::get().unregisterFactory(m_factory);
}

} // namespace Ravelith::TestSupport
