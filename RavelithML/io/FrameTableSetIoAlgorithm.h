#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/KeypointSet.h>

#include <Ravelith/Algorithm/IoAlgorithm.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// The common part of the IO algorithms of keypoint and bounding-box sets. Loading reads "json" files (and files
/// of any other extension) as JSON, "xml" files as properties files, and "txt" files as properties files or,
/// when they are none, as JSON (what saving to a ".txt" path wrote). Saving always writes JSON. Failures leave
/// the status at 1 and are logged under "ML.KeypointSetIoAlgorithm" unless `silent` is set.
template <typename Set>
class FrameTableSetIoAlgorithm : public IoAlgorithm
{
public:
    ~FrameTableSetIoAlgorithm() override;

    void compute() override;
    /// The set of the last successful load; an empty list when saving, when nothing was loaded or after the set
    /// was taken.
    OwningDataList takeOutput() override;
    /// "json", "txt" when loading; "json" when saving.
    std::vector<std::string> supportedFileExtensions() const override;

    /// Switches off every failure message of compute(), its own and its readers': what the readers log is held back,
    /// and written as it came when the load gives a set (the entries that the set lacks), as details alone when it
    /// fails.
    bool silent = false;

protected:
    /// A loading instance.
    FrameTableSetIoAlgorithm();
    /// A saving instance on the set, which the caller keeps alive.
    explicit FrameTableSetIoAlgorithm(const Set* set);

    /// The empty list makes a loading instance, a list holding exactly one set (and anything else) a saving
    /// instance on it; any other list is refused.
    template <typename Derived>
    static bool createCompatibleAs(const DataList& data, Algorithm** created)
    {
        if (data.empty())
        {
            if (created)
                *created = new Derived();
            return true;
        }
        const auto sets = data.getAllOfType<Set>();
        if (sets.size() != 1)
            return false;
        if (created)
            *created = new Derived(sets.front());
        return true;
    }

private:
    const Set* m_input = nullptr;
    std::unique_ptr<Set> m_output;
};

extern template class FrameTableSetIoAlgorithm<KeypointSet>;
extern template class FrameTableSetIoAlgorithm<BoundingBoxSet>;

} // namespace Ravelith::ML
