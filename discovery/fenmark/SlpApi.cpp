#include "discovery/fenmark/SlpApi.h"

namespace fenmark {

const SlpApi& BriselApi() {
    static const SlpApi api{&SLPOpen, &SLPClose, &SLPFindSrvs, &SLPFindAttrs};
    return api;
}

}  // namespace fenmark
