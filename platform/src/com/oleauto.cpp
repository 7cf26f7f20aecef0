// OLE Automation's BSTR, VARIANT and SAFEARRAY; each block keeps its own length or element type.
//
// A BSTR block is [32-bit byte length][text][NUL]; a SAFEARRAY block is [VARTYPE][SAFEARRAY with cDims
// bounds], so the element type can be asked for later.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "oleauto.h"
#include "errhandlingapi.h"
#include "platform/failpoints.h"

namespace {

constexpr size_t kBstrHeader = sizeof(WCHAR) >= 4 ? sizeof(WCHAR) : 4;

struct ArrayHeader {
    VARTYPE vt;
    alignas(std::max_align_t) unsigned char array[1];
};

ArrayHeader* HeaderOf(SAFEARRAY* psa) {
    return reinterpret_cast<ArrayHeader*>(reinterpret_cast<unsigned char*>(psa) -
                                          offsetof(ArrayHeader, array));
}

ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

ULONG ElementCount(const SAFEARRAY* psa) {
    ULONG count = 1;
    for (USHORT i = 0; i < psa->cDims; ++i)
        count *= psa->rgsabound[i].cElements;
    return count;
}

// The element offset of the indices. Like rgsabound, rgIndices lists the dimensions from the
// right-most one, so indices[k] goes with rgsabound[k].
bool Offset(SAFEARRAY* psa, const LONG* indices, size_t& offset) {
    size_t index = 0;
    for (int k = psa->cDims - 1; k >= 0; --k) {
        const SAFEARRAYBOUND& bound = psa->rgsabound[k];
        LONG rel = indices[k] - bound.lLbound;
        if (rel < 0 || static_cast<ULONG>(rel) >= bound.cElements)
            return false;
        index = index * bound.cElements + static_cast<size_t>(rel);
    }
    offset = index * psa->cbElements;
    return true;
}

void ClearElements(SAFEARRAY* psa, VARTYPE vt) {
    ULONG count = ElementCount(psa);
    auto* data = static_cast<unsigned char*>(psa->pvData);
    for (ULONG i = 0; i < count; ++i) {
        void* element = data + static_cast<size_t>(i) * psa->cbElements;
        if (vt == VT_BSTR)
            SysFreeString(*static_cast<BSTR*>(element));
        else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (auto* unk = *static_cast<IUnknown**>(element))
                unk->Release();
        } else if (vt == VT_VARIANT)
            VariantClear(static_cast<VARIANT*>(element));
    }
}

} // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    PLATFORM_FAIL_POINT("SysAllocStringLen", nullptr);
    auto* block =
        static_cast<unsigned char*>(std::malloc(kBstrHeader + (static_cast<size_t>(ui) + 1) * sizeof(WCHAR)));
    if (!block)
        return nullptr;
    uint32_t bytes = static_cast<uint32_t>(ui * sizeof(WCHAR));
    std::memcpy(block + kBstrHeader - sizeof(bytes), &bytes, sizeof(bytes));
    auto* text = reinterpret_cast<WCHAR*>(block + kBstrHeader);
    if (strIn)
        std::memcpy(text, strIn, ui * sizeof(WCHAR));
    else
        std::memset(text, 0, ui * sizeof(WCHAR));
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    PLATFORM_FAIL_POINT("SysAllocString", nullptr);
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz)));
}

void SysFreeString(BSTR bstrString) {
    if (bstrString)
        std::free(reinterpret_cast<unsigned char*>(bstrString) - kBstrHeader);
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(bstr) - sizeof(bytes), sizeof(bytes));
    return bytes;
}

UINT SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(WCHAR);
}

void VariantInit(VARIANTARG* pvarg) {
    std::memset(pvarg, 0, sizeof(*pvarg));
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (pvarg->vt & VT_BYREF) {
        VariantInit(pvarg);
        return S_OK;
    }
    if (pvarg->vt & VT_ARRAY) {
        if (pvarg->parray) {
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        }
    } else {
        switch (pvarg->vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
            break;
        default:
            if (ElementSize(pvarg->vt) == 0 && pvarg->vt != VT_EMPTY && pvarg->vt != VT_NULL &&
                pvarg->vt != VT_DECIMAL)
                return DISP_E_BADVARTYPE;
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr))
        return hr;
    VARIANT copy = *pvargSrc;
    if (!(pvargSrc->vt & VT_BYREF)) {
        if (pvargSrc->vt & VT_ARRAY) {
            if (pvargSrc->parray) {
                hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal) {
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal) {
            pvargSrc->punkVal->AddRef();
        }
    }
    *pvargDest = copy;
    return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    PLATFORM_FAIL_POINT("SafeArrayCreate", nullptr);
    ULONG size = ElementSize(vt);
    if (cDims == 0 || !rgsabound || size == 0)
        return nullptr;
    size_t bytes = offsetof(ArrayHeader, array) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* header = static_cast<ArrayHeader*>(std::calloc(1, bytes));
    if (!header)
        return nullptr;
    header->vt = vt;
    auto* psa = reinterpret_cast<SAFEARRAY*>(header->array);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->cbElements = size;
    psa->fFeatures = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR)
        psa->fFeatures |= FADF_BSTR;
    else if (vt == VT_UNKNOWN)
        psa->fFeatures |= FADF_UNKNOWN;
    else if (vt == VT_VARIANT)
        psa->fFeatures |= FADF_VARIANT;
    // Windows lists the bounds with the last dimension first.
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[i] = rgsabound[cDims - 1 - i];
    size_t count = ElementCount(psa);
    psa->pvData = std::calloc(count ? count : 1, size);
    if (!psa->pvData) {
        std::free(header);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    PLATFORM_FAIL_POINT("SafeArrayCreateVector", nullptr);
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    ClearElements(psa, HeaderOf(psa)->vt);
    std::free(psa->pvData);
    std::free(HeaderOf(psa));
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (auto failure = platform::ConsumeFailure("SafeArrayPutElement"))
        return static_cast<HRESULT>(*failure);
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    size_t offset;
    if (!Offset(psa, rgIndices, offset))
        return DISP_E_BADINDEX;
    void* element = static_cast<unsigned char*>(psa->pvData) + offset;
    VARTYPE vt = HeaderOf(psa)->vt;
    if (vt == VT_BSTR) {
        auto src = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (src && !(copy = SysAllocStringLen(src, SysStringLen(src))))
            return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = copy;
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        auto* unk = static_cast<IUnknown*>(pv);
        if (unk)
            unk->AddRef();
        if (auto* old = *static_cast<IUnknown**>(element))
            old->Release();
        *static_cast<IUnknown**>(element) = unk;
    } else if (vt == VT_VARIANT) {
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(pv));
    } else {
        std::memcpy(element, pv, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    size_t offset;
    if (!Offset(psa, rgIndices, offset))
        return DISP_E_BADINDEX;
    void* element = static_cast<unsigned char*>(psa->pvData) + offset;
    VARTYPE vt = HeaderOf(psa)->vt;
    if (vt == VT_BSTR) {
        BSTR src = *static_cast<BSTR*>(element);
        BSTR copy = nullptr;
        if (src && !(copy = SysAllocStringLen(src, SysStringLen(src))))
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(pv) = copy;
    } else if (vt == VT_VARIANT) {
        VariantInit(static_cast<VARIANT*>(pv));
        return VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(element));
    } else {
        std::memcpy(pv, element, psa->cbElements);
        if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && *static_cast<IUnknown**>(pv))
            (*static_cast<IUnknown**>(pv))->AddRef();
    }
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (auto failure = platform::ConsumeFailure("SafeArrayAccessData"))
        return static_cast<HRESULT>(*failure);
    if (!psa || !ppvData)
        return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - nDim];
    *plUbound = bound.lLbound + static_cast<LONG>(bound.cElements) - 1;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}
UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = HeaderOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!psa || !ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    VARTYPE vt = HeaderOf(psa)->vt;
    SAFEARRAYBOUND bounds[32];
    if (psa->cDims > 32)
        return E_INVALIDARG;
    for (USHORT i = 0; i < psa->cDims; ++i)
        bounds[i] = psa->rgsabound[psa->cDims - 1 - i];
    SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds);
    if (!copy)
        return E_OUTOFMEMORY;
    ULONG count = ElementCount(psa);
    auto* src = static_cast<unsigned char*>(psa->pvData);
    auto* dst = static_cast<unsigned char*>(copy->pvData);
    for (ULONG i = 0; i < count; ++i) {
        void* s = src + static_cast<size_t>(i) * psa->cbElements;
        void* d = dst + static_cast<size_t>(i) * psa->cbElements;
        if (vt == VT_BSTR) {
            BSTR text = *static_cast<BSTR*>(s);
            if (text && !(*static_cast<BSTR*>(d) = SysAllocStringLen(text, SysStringLen(text)))) {
                SafeArrayDestroy(copy);
                return E_OUTOFMEMORY;
            }
        } else if (vt == VT_VARIANT) {
            HRESULT hr = VariantCopy(static_cast<VARIANT*>(d), static_cast<VARIANT*>(s));
            if (FAILED(hr)) {
                SafeArrayDestroy(copy);
                return hr;
            }
        } else {
            std::memcpy(d, s, psa->cbElements);
            if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && *static_cast<IUnknown**>(d))
                (*static_cast<IUnknown**>(d))->AddRef();
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

} // extern "C"
