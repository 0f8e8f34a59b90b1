#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith {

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
        if (Log::isAccepted(Log::Error, "AlgorithmUtils"))
            Log::log(Log::Error, "AlgorithmUtils", "Called execute with incompatible input data list.");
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
        if (Log::isAccepted(Log::Error, "AlgorithmUtils"))
            Log::log(Log::Error, "AlgorithmUtils",
                     "Execution of algorithm failed, returned status code: " + std::to_string(status));
        return std::nullopt;
    }
    return algorithm->takeOutput();
}

} // namespace AlgorithmUtils
} // namespace Ravelith
