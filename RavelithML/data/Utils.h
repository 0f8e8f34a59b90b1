#pragma once

// The shared utilities of the data model, one header per subject.
#include <RavelithML/data/DataList.h>
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
