#pragma once

#include "HostInputs.h"

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Data/DataList.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {
class DataItem;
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
    /// The data of each input, in the order of the inputs (emptied where the algorithm takes their item).
    std::vector<OwningDataList> loaded;
    /// The item of the elements of all inputs, where the algorithm takes a data item.
    std::unique_ptr<ML::DataItem> item;
    /// The image sets among the data objects that the algorithm takes.
    std::vector<InputSet> sets;
    std::unique_ptr<Algorithm> algorithm;
};

/// Loads every input (loadInput) and makes the algorithm of the id on the data of all of them, as `run` and `keys`
/// take the files (bad input, naming both files, where two data objects take one name). An algorithm that takes a
/// data item is made on the one item of the elements of all inputs, made as every reader makes them
/// (loadInputElements: a keypoint set stored as point clouds whole, under its name), as combineInputs gathers them for
/// `process`; any other on the inputs' data objects, where a data item that it does not take gives it its elements
/// as data objects named after them (a keypoint set of several frames as one point cloud per frame), where it takes
/// those; bad input when it takes neither.
AlgorithmOnInputs makeAlgorithmOnInputs(const HostOptions& options, const std::string& algorithmId,
                                        const std::vector<InputSpec>& inputs);

/// The data that the inputs gave the made algorithm, as the run left them (each input's data objects in the order of
/// the inputs, or the one item of their elements): the result of an algorithm that works on the data it was made on.
/// The algorithm is released first.
OwningDataList inputDataOf(AlgorithmOnInputs&& made);

/// The names of the elements that the inputs of the made algorithm give, as every reader names them; the algorithm is
/// released first (it may hold the inputs' data).
std::vector<std::string> inputElementNames(AlgorithmOnInputs&& made, const HostOptions& options,
                                           const std::vector<InputSpec>& inputs);

} // namespace Ravelith::Tool
