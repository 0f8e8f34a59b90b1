#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataList.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ravelith {

class SharedImageSet;

namespace AlgorithmUtils {

/// Creates the algorithm T on the data (through T::createCompatible), configures it with the properties,
/// hands it the progress object when one is given, runs it and returns its output. An empty optional when the
/// data does not suit T or the run failed (a status other than 0 and -1); both are logged under
/// "AlgorithmUtils". The algorithm is destroyed before returning.
template <typename T>
std::optional<OwningDataList> execute(const DataList& data, const Properties& properties, Progress* progress = nullptr)
{
    Algorithm* created = nullptr;
    if (!T::createCompatible(data, &created) || !created)
    {
        delete created;
        Log::write(Log::Error, "AlgorithmUtils", "Called execute with incompatible input data list.");
        return std::nullopt;
    }
    std::unique_ptr<Algorithm> algorithm(created);
    algorithm->configure(&properties);
    if (progress)
        algorithm->setProgress(progress);
    algorithm->compute();
    const int status = algorithm->status();
    if (status != Algorithm::Success && status != Algorithm::Unknown)
    {
        Log::write(Log::Error, "AlgorithmUtils", "Execution of algorithm failed, returned status code: {}", status);
        return std::nullopt;
    }
    return algorithm->takeOutput();
}

/// Hands the progress object to the algorithm when one is given, runs it and returns its output. After a failed
/// run (a status other than 0 and -1) the failure is logged under "AlgorithmUtils" and the list is empty.
OwningDataList execute(Algorithm& algorithm, Progress* progress = nullptr);

/// The number of channels one batch of executeBatchedChannels holds at most.
constexpr int maxChannelsPerBatch = 4;

/// Runs the function on the image set in batches of at most maxChannelsPerBatch channels and joins the
/// results channel by channel.
///
/// A set of at most that many channels is handed over whole (as a set sharing its images) and the function's
/// output list is returned as it is. A wider set is cut into sets of consecutive channels (copies of the
/// pixels, with the frames' placement and the set's name, modality, properties and components); the first image
/// set of each batch's output is taken and their frames are joined channel by channel into one set, returned
/// as the only object of the list. An empty optional, logged under "AlgorithmUtils", when a batch gives no image
/// set or the batch results do not fit together (number of frames, sizes, pixel type).
std::optional<OwningDataList> executeBatchedChannels(const SharedImageSet& set,
                                                     const std::function<OwningDataList(SharedImageSet*)>& function);

} // namespace AlgorithmUtils
} // namespace Ravelith
