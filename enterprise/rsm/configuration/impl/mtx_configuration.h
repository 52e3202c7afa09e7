#pragma once
// MTX operations documents: the timeouts and flags of the changer and drive
// operations, one element per operation holding one element per setting.
#include "enterprise/rsm/configuration/impl/config.h"

struct xml_element;

namespace Rsm {

// The defaults overlaid with every setting of the document whose root is
// `root` (the root's own name, attributes and text are not examined). Raises
// "Invalid XML tag '{0}'." with the bare name of an unknown operation or
// setting element, and "Invalid number format" for a bad value.
MtxConfiguration LoadMtxConfiguration(const xml_element& root);

}  // namespace Rsm
