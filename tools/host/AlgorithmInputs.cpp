#include "AlgorithmInputs.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Ravelith::Tool {

namespace {

/// The algorithm of the id made on the data of all inputs (null when it does not take them), and the image sets among
/// them with their files.
std::unique_ptr<Algorithm> instantiateOn(const std::string& algorithmId, const std::vector<InputSpec>& inputs,
                                         const std::vector<OwningDataList>& loaded, std::vector<InputSet>& sets)
{
    sets.clear();
    DataList data;
    for (size_t i = 0; i < loaded.size(); ++i)
        for (const auto& object : loaded[i])
        {
            data.add(object.get());
            if (const auto* set = dynamic_cast<const SharedImageSet*>(object.get()))
                sets.push_back({set, inputs[i].path});
        }
    return FactoryRegistry::get().instantiateAlgorithm(algorithmId, data);
}

/// The data items of the inputs, as "the data item of g.vkt (seg, truth)"; empty when there is none.
std::string dataItemsOf(const std::vector<InputSpec>& inputs, const std::vector<OwningDataList>& loaded)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < loaded.size(); ++i)
        for (const auto& object : loaded[i])
            if (const auto* item = dynamic_cast<const ML::DataItem*>(object.get()))
            {
                std::vector<std::string> names;
                for (const auto& [name, element] : item->elements())
                    names.push_back(name);
                items.push_back(fmt::format("{} ({})", inputs[i].path, fmt::join(names, ", ")));
            }
    if (items.empty())
        return {};
    return fmt::format("the data item{} of {}", items.size() == 1 ? "" : "s", fmt::join(items, " and "));
}

/// The data with each data item replaced by its elements as data objects named after them (a keypoint set of several
/// frames as one point cloud per frame), as the host platform holds them.
OwningDataList withElementsOfDataItems(OwningDataList&& data)
{
    OwningDataList result;
    for (std::unique_ptr<Data>& object : data.extractAll<Data>(Data::UNKNOWN))
        if (auto* item = dynamic_cast<ML::DataItem*>(object.get()))
            result.add(ML::Conversion::dataItemToDataList(std::move(*item), {}));
        else
            result.add(std::move(object));
    return result;
}

/// Whether the algorithm of the id takes a data item (made on a list of one).
bool takesDataItem(const std::string& algorithmId)
{
    ML::DataItem probe;
    return FactoryRegistry::get().instantiateAlgorithm(algorithmId, DataList{&probe}) != nullptr;
}

} // namespace

AlgorithmOnInputs makeAlgorithmOnInputs(const HostOptions& options, const std::string& algorithmId,
                                        const std::vector<InputSpec>& inputs)
{
    // The algorithms find their data by name, and a data item has one element of a name.
    AlgorithmOnInputs made;
    for (const InputSpec& input : inputs)
        made.loaded.push_back(loadInput(options, input));
    refuseRepeatedNames(inputs, made.loaded, "give the files distinct names");
    // Point clouds are also how a file holds a keypoint set of several frames, and a data item holds elements: an
    // algorithm that takes a data item gets the elements as every reader gives them, whole and under their names.
    if (takesDataItem(algorithmId))
    {
        made.item = std::make_unique<ML::DataItem>(combineInputs(inputs,
                                                                 inputElements(options, inputs, std::move(made.loaded)),
                                                                 "algorithm"));
        made.loaded.clear();
        made.loaded.resize(inputs.size());
        made.algorithm = FactoryRegistry::get().instantiateAlgorithm(algorithmId, DataList{made.item.get()});
        if (!made.algorithm)
            throw HostError(BadInput,
                            fmt::format("{}: the algorithm does not take the data item of these inputs", algorithmId));
        return made;
    }
    made.algorithm = instantiateOn(algorithmId, inputs, made.loaded, made.sets);
    // A data item that the algorithm does not take gives it its elements, where it takes them.
    const std::string items = dataItemsOf(inputs, made.loaded);
    if (!made.algorithm && !items.empty())
    {
        for (OwningDataList& one : made.loaded)
            one = withElementsOfDataItems(std::move(one));
        refuseRepeatedNames(inputs, made.loaded, "give the files distinct names");
        made.algorithm = instantiateOn(algorithmId, inputs, made.loaded, made.sets);
        if (!made.algorithm)
            throw HostError(BadInput, fmt::format("{}: the algorithm does not take these inputs: it takes neither {} "
                                                  "whole nor {} elements as data objects of their own",
                                                  algorithmId, items,
                                                  items.find(" and ") == std::string::npos ? "its" : "their"));
    }
    if (!made.algorithm)
        throw HostError(BadInput, fmt::format("{}: the algorithm does not take these inputs", algorithmId));
    return made;
}

OwningDataList inputDataOf(AlgorithmOnInputs&& made)
{
    made.algorithm.reset();
    made.sets.clear();
    OwningDataList data;
    if (made.item)
        data.add(std::unique_ptr<Data>(std::move(made.item)));
    for (OwningDataList& one : made.loaded)
        data.add(std::move(one));
    made.loaded.clear();
    return data;
}

std::vector<std::string> inputElementNames(AlgorithmOnInputs&& made, const HostOptions& options,
                                           const std::vector<InputSpec>& inputs)
{
    made.algorithm.reset();
    made.sets.clear();
    std::vector<std::string> names;
    if (made.item)
    {
        for (const auto& [name, element] : made.item->elements())
            names.push_back(name);
        return names;
    }
    // Only the names are read: nothing is left out, and nothing is told about what makes no element. Data that make no
    // item (two clouds of one frame) name nothing.
    HostOptions quiet = options;
    quiet.quiet = true;
    try
    {
        for (const InputElements& file : inputElements(quiet, inputs, std::move(made.loaded)))
            for (const ML::Conversion::FileElement& place : file.places)
                if (place.element)
                    names.push_back(place.name);
    }
    catch (const HostError&)
    {
        names.clear();
    }
    return names;
}

} // namespace Ravelith::Tool
