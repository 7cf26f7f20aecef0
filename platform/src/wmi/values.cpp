// WMI's property values: CIM types, JSON facts and VARIANT coercion; keeps no state.
#include <cstdint>

#include "platform/text.h"
#include "wmi/values.h"

namespace platform::wmi::detail {
namespace {

struct CimName {
    const char* name;
    CIMTYPE type;
};
const CimName kCimNames[] = {
    {"sint8", CIM_SINT8},       {"uint8", CIM_UINT8},         {"sint16", CIM_SINT16},
    {"uint16", CIM_UINT16},     {"sint32", CIM_SINT32},       {"uint32", CIM_UINT32},
    {"sint64", CIM_SINT64},     {"uint64", CIM_UINT64},       {"real32", CIM_REAL32},
    {"real64", CIM_REAL64},     {"boolean", CIM_BOOLEAN},     {"string", CIM_STRING},
    {"datetime", CIM_DATETIME}, {"reference", CIM_REFERENCE}, {"char16", CIM_CHAR16},
};

CIMTYPE CimFromName(std::string name) {
    CIMTYPE array = 0;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        array = CIM_FLAG_ARRAY;
        name.resize(name.size() - 2);
    }
    for (const auto& entry : kCimNames)
        if (name == entry.name)
            return entry.type | array;
    return CIM_STRING | array;
}

// The VARIANT type WMI uses for a CIM type.
VARTYPE VtOf(CIMTYPE cim) {
    VARTYPE array = (cim & CIM_FLAG_ARRAY) ? VT_ARRAY : 0;
    switch (cim & ~CIM_FLAG_ARRAY) {
    case CIM_SINT8:
    case CIM_SINT16:
    case CIM_CHAR16:
        return VT_I2 | array;
    case CIM_UINT8:
        return VT_UI1 | array;
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
        return VT_I4 | array;
    case CIM_REAL32:
        return VT_R4 | array;
    case CIM_REAL64:
        return VT_R8 | array;
    case CIM_BOOLEAN:
        return VT_BOOL | array;
    default:
        return VT_BSTR | array; // strings, dates, references and 64-bit numbers travel as text
    }
}

bool ScalarToNumber(const Json& value, int64_t& n, double& d) {
    if (value.is_boolean()) {
        n = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        n = static_cast<int64_t>(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        n = value.get<int64_t>();
    } else if (value.is_number_float()) {
        d = value.get<double>();
        n = static_cast<int64_t>(d);
        return true;
    } else if (value.is_string()) {
        try {
            n = std::stoll(value.get<std::string>());
        } catch (const std::exception&) {
            return false;
        }
    } else {
        return false;
    }
    d = static_cast<double>(n);
    return true;
}

// Writes one scalar of the VARIANT type vt at dst (an element of an array or a VARIANT's union).
bool PutScalar(VARTYPE vt, const Json& value, void* dst) {
    int64_t n = 0;
    double d = 0;
    switch (vt) {
    case VT_BSTR: {
        std::wstring text = Utf8ToWide(ScalarText(value));
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b)
            return false;
        *static_cast<BSTR*>(dst) = b;
        return true;
    }
    case VT_BOOL: {
        bool on = value.is_boolean() ? value.get<bool>() : (ScalarToNumber(value, n, d) && n != 0);
        *static_cast<VARIANT_BOOL*>(dst) = on ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    case VT_R4:
    case VT_R8:
        if (!ScalarToNumber(value, n, d))
            return false;
        if (vt == VT_R4)
            *static_cast<FLOAT*>(dst) = static_cast<FLOAT>(d);
        else
            *static_cast<double*>(dst) = d;
        return true;
    default:
        if (!ScalarToNumber(value, n, d))
            return false;
        if (vt == VT_UI1)
            *static_cast<BYTE*>(dst) = static_cast<BYTE>(n);
        else if (vt == VT_I2)
            *static_cast<SHORT*>(dst) = static_cast<SHORT>(n);
        else
            *static_cast<LONG*>(dst) = static_cast<LONG>(n);
        return true;
    }
}

} // namespace

CIMTYPE InferCim(const Json& value) {
    if (value.is_object() && value.contains("type") && value["type"].is_string())
        return CimFromName(value["type"].get<std::string>());
    if (value.is_boolean())
        return CIM_BOOLEAN;
    if (value.is_number_float())
        return CIM_REAL64;
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        return n <= 0x7fffffffu ? CIM_SINT32 : n <= 0xffffffffu ? CIM_UINT32 : CIM_UINT64;
    }
    if (value.is_number_integer()) {
        int64_t n = value.get<int64_t>();
        return (n >= INT32_MIN && n <= INT32_MAX) ? CIM_SINT32 : CIM_SINT64;
    }
    if (value.is_array() && !value.empty())
        return InferCim(value[0]) | CIM_FLAG_ARRAY;
    return CIM_STRING;
}

std::string ScalarText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "TRUE" : "FALSE";
    if (value.is_number_unsigned())
        return std::to_string(value.get<uint64_t>());
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    if (value.is_number_float())
        return std::to_string(value.get<double>());
    return value.dump();
}

// The VARIANT of a JSON value for a property of CIM type cim; null gives VT_NULL.
bool JsonToVariant(const Json& raw, CIMTYPE cim, VARIANT& out) {
    VariantInit(&out);
    const Json& value = (raw.is_object() && raw.contains("value")) ? raw["value"] : raw;
    if (value.is_null()) {
        out.vt = VT_NULL;
        return true;
    }
    VARTYPE vt = VtOf(cim);
    if (vt & VT_ARRAY) {
        if (!value.is_array())
            return false;
        VARTYPE element = vt & ~VT_ARRAY;
        SAFEARRAY* psa = SafeArrayCreateVector(element, 0, static_cast<ULONG>(value.size()));
        if (!psa)
            return false;
        auto* data = static_cast<unsigned char*>(psa->pvData);
        for (size_t i = 0; i < value.size(); ++i) {
            if (!PutScalar(element, value[i], data + i * psa->cbElements)) {
                SafeArrayDestroy(psa);
                return false;
            }
        }
        out.vt = vt;
        out.parray = psa;
        return true;
    }
    if (!PutScalar(vt, value, &out.llVal))
        return false;
    out.vt = vt;
    return true;
}

// A caller's VARIANT turned into the form WMI keeps for the property's CIM type.
HRESULT Coerce(const VARIANT& in, CIMTYPE cim, VARIANT& out) {
    VariantInit(&out);
    if (in.vt == VT_NULL || in.vt == VT_EMPTY) {
        out.vt = VT_NULL;
        return WBEM_S_NO_ERROR;
    }
    VARTYPE want = VtOf(cim);
    if ((in.vt & VT_ARRAY) != (want & VT_ARRAY))
        return WBEM_E_TYPE_MISMATCH;
    if (in.vt & VT_ARRAY) {
        VARTYPE have = in.vt & ~VT_ARRAY;
        VARTYPE element = want & ~VT_ARRAY;
        bool numeric = [](VARTYPE t) {
            return t == VT_UI1 || t == VT_I1 || t == VT_I2 || t == VT_UI2 || t == VT_I4 || t == VT_UI4 ||
                   t == VT_INT || t == VT_UINT;
        }(have);
        if (have != element && !(numeric && element != VT_BSTR && element != VT_BOOL))
            return WBEM_E_TYPE_MISMATCH;
        if (have == element)
            return VariantCopy(&out, &in) == S_OK ? WBEM_S_NO_ERROR : WBEM_E_OUT_OF_MEMORY;
        // Widen or narrow integer elements to WMI's element type.
        if (!in.parray || in.parray->cDims != 1)
            return WBEM_E_TYPE_MISMATCH;
        ULONG count = in.parray->rgsabound[0].cElements;
        SAFEARRAY* psa = SafeArrayCreateVector(element, 0, count);
        if (!psa)
            return WBEM_E_OUT_OF_MEMORY;
        for (ULONG i = 0; i < count; ++i) {
            const unsigned char* src =
                static_cast<const unsigned char*>(in.parray->pvData) + i * in.parray->cbElements;
            int64_t n = 0;
            switch (have) {
            case VT_UI1:
                n = *src;
                break;
            case VT_I1:
                n = *reinterpret_cast<const signed char*>(src);
                break;
            case VT_I2:
                n = *reinterpret_cast<const SHORT*>(src);
                break;
            case VT_UI2:
                n = *reinterpret_cast<const USHORT*>(src);
                break;
            case VT_UI4:
            case VT_UINT:
                n = *reinterpret_cast<const ULONG*>(src);
                break;
            default:
                n = *reinterpret_cast<const LONG*>(src);
                break;
            }
            PutScalar(element, Json(n), static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements);
        }
        out.vt = want;
        out.parray = psa;
        return WBEM_S_NO_ERROR;
    }
    Json value;
    switch (in.vt) {
    case VT_BSTR:
        value = WideToUtf8(in.bstrVal ? std::wstring(in.bstrVal) : std::wstring());
        break;
    case VT_BOOL:
        value = in.boolVal != VARIANT_FALSE;
        break;
    case VT_UI1:
        value = in.bVal;
        break;
    case VT_I1:
        value = static_cast<int>(in.cVal);
        break;
    case VT_I2:
        value = in.iVal;
        break;
    case VT_UI2:
        value = in.uiVal;
        break;
    case VT_I4:
        value = in.lVal;
        break;
    case VT_UI4:
        value = in.ulVal;
        break;
    case VT_INT:
        value = in.intVal;
        break;
    case VT_UINT:
        value = in.uintVal;
        break;
    case VT_I8:
        value = in.llVal;
        break;
    case VT_UI8:
        value = in.ullVal;
        break;
    case VT_R4:
        value = in.fltVal;
        break;
    case VT_R8:
        value = in.dblVal;
        break;
    default:
        return WBEM_E_TYPE_MISMATCH;
    }
    if (want == VT_BOOL && !value.is_boolean())
        return WBEM_E_TYPE_MISMATCH;
    if (want != VT_BSTR && value.is_string()) {
        int64_t n;
        double d;
        if (!ScalarToNumber(value, n, d))
            return WBEM_E_TYPE_MISMATCH;
    }
    if (!JsonToVariant(value, cim, out))
        return WBEM_E_TYPE_MISMATCH;
    return WBEM_S_NO_ERROR;
}

} // namespace platform::wmi::detail
