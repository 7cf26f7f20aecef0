// WMI's property values: JSON facts and callers' VARIANTs in the form a CIM type keeps them.
#pragma once

#include <string>

#include "oleauto.h"
#include "wmi/wmi_internal.h"

namespace platform::wmi::detail {

// A VARIANT that owns what it holds.
class Variant {
  public:
    Variant() { VariantInit(&v); }
    Variant(const Variant& other) : Variant() { VariantCopy(&v, &other.v); }
    Variant& operator=(const Variant& other) {
        if (this != &other)
            VariantCopy(&v, &other.v);
        return *this;
    }
    ~Variant() { VariantClear(&v); }
    VARIANT v;
};

// The CIM type of a fact's value: a {"type": ..., "value": ...} object names it, else it is inferred.
CIMTYPE InferCim(const Json& value);
// A scalar fact as WMI shows it in text (booleans as TRUE and FALSE).
std::string ScalarText(const Json& value);
// The VARIANT of a JSON value for a property of CIM type cim; null gives VT_NULL.
bool JsonToVariant(const Json& raw, CIMTYPE cim, VARIANT& out);
// A caller's VARIANT turned into the form WMI keeps for the property's CIM type.
HRESULT Coerce(const VARIANT& in, CIMTYPE cim, VARIANT& out);

} // namespace platform::wmi::detail
