#pragma once

#include "NumberedReader.h"
#include "ml/io/IoTestUtils.h"

#include <RavelithML/data/SISBasedElement.h>

#include <Ravelith/Algorithm/AlgorithmFactory.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <string>

namespace Ravelith::ML::testing {

/// Reads the files of the reader test folders: "<n>.img" (any name ending in ".img") holding a number n ≥ 2 gives
/// one image n pixels wide; ".mesh" a mesh.
class FakeImageReader : public IoAlgorithm
{
public:
    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        if (!data.empty())
            return false;
        if (created)
            *created = new FakeImageReader();
        return true;
    }
    bool canLoad(const Filesystem::Path& path) const override
    {
        const std::string e = path.extension();
        return e == "img" || e == "mesh";
    }
    void compute() override
    {
        const Filesystem::Path path(location());
        if (path.extension() == "mesh")
            m_output.add(std::make_unique<Mesh>("mesh"));
        else
        {
            const int width = std::stoi(Filesystem::File(location()).readAll().value_or("2"));
            auto set = std::make_unique<SharedImageSet>();
            set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, width, 2, 1)));
            m_output.add(std::move(set));
        }
        setStatus(Success);
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

private:
    OwningDataList m_output;
};

/// The keypoint and box IO algorithms, the fake image reader and a folder of its own, while it lives.
class ReaderTest : public Testing::IoTest
{
protected:
    ReaderTest()
    {
        auto readers = std::make_unique<AlgorithmFactory>("");
        readers->registerAlgorithm<FakeImageReader>("FakeImageReader", "IO;Fake");
        m_readers = FactoryRegistry::get().registerFactory(std::move(readers));
    }
    ~ReaderTest() override { FactoryRegistry::get().unregisterFactory(m_readers); }

    /// Writes "<name>" holding the width n.
    std::string image(const std::string& name, int width) { return write(name, std::to_string(width)); }

    LogLevelGuard level{0};
    Testing::RegisteredIo io;
    const AlgorithmFactory* m_readers = nullptr;
};

/// The width of the image under the field; -1 without one.
inline int widthOf(const DataItem& item, const std::string& field)
{
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get(field));
    return element && element->sis() ? element->sis()->get(0)->descriptor().width() : -1;
}

/// The widths of the field in every item the loader delivers until its end.
inline std::vector<int> widths(DataLoader& loader, const std::string& field = "image")
{
    std::vector<int> result;
    while (std::optional<DataItem> item = loader.next())
        result.push_back(widthOf(*item, field));
    return result;
}

} // namespace Ravelith::ML::testing
