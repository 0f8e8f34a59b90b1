#pragma once

#include "ml/model/ModelTestUtils.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/model/Engine.h>

#include <engines/torch/TorchEngine.h>

#include <Ravelith/Core/Properties.h>

#include <fstream>
#include <memory>
#include <string>

namespace Ravelith::ML::test {

/// TorchScript modules saved to files of a folder of their own, and "Engine" blocks naming them.
struct TorchModels
{
    /// Saves a module whose forward (and other methods) are the source; returns the file's path.
    std::string save(const std::string& name, const std::string& source) const
    {
        const std::string path = files.path(name);
        std::ofstream(path, std::ios::binary) << saveTorchScriptModule(source);
        return path;
    }

    /// The "Engine" block of the torch engine for the model file and fields.
    static std::unique_ptr<Properties> block(const std::string& modelFile, const std::string& inputs = "[Input]",
                                             const std::string& outputs = "[Prediction]")
    {
        return yaml("Name: torch\nModelFile: " + modelFile + "\nInputFields: " + inputs + "\nOutputFields: " + outputs +
                    "\n");
    }

    /// A torch engine created through the engine factories; null when creation failed.
    std::unique_ptr<Engine> engine(const std::string& source, const std::string& inputs = "[Input]",
                                   const std::string& outputs = "[Prediction]") const
    {
        return Engine::create("torch", *block(save("model.pt", source), inputs, outputs), EngineLanguage::Cpp);
    }

    Files files;
};

inline const char* const kIdentity = "def forward(self, x):\n    return x\n";

} // namespace Ravelith::ML::test
