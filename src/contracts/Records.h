// All wire records. Members are const public data members named as on the wire in PascalCase;
// each record is built by one explicit constructor taking its members in wire order, trailing
// ones defaulting to null (or false). See RecordModel.h for member types, equality, hash and the
// printed form.
#pragma once

#include "contracts/DescriptionRecords.h"
#include "contracts/DirectoryRecords.h"
#include "contracts/ObjectRecords.h"
#include "contracts/PluginRecords.h"
#include "contracts/ProjectRecords.h"
