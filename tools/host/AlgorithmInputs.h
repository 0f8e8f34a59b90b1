#pragma once

#include "HostIo.h"

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::Tool {

/// An image set of the inputs and the file it came from.
struct InputSet
{
    const SharedImageSet* set;
    std::string file;
};

/// The algorithm of an id made on the files given with --in, and their data.
struct AlgorithmOnInputs
{
    /// The data of each input, in the order of the inputs.
    std::vector<OwningDataList> loaded;
    /// The image sets among them.
    std::vector<InputSet> sets;
    std::unique_ptr<Algorithm> algorithm;
};

/// Loads every input (loadInput) and makes the algorithm of the id on the data of all of them, as `run` and `keys`
/// take the files: bad input, naming both files, where two data objects take one name; a data item that the
/// algorithm does not take gives it its elements as data objects named after them (a keypoint set of several frames
/// as one point cloud per frame), where it takes those; bad input when it takes neither.
AlgorithmOnInputs makeAlgorithmOnInputs(const HostOptions& options, const std::string& algorithmId,
                                        const std::vector<InputSpec>& inputs);

} // namespace Ravelith::Tool
