#include "store/StorageShim.h"

namespace velumo {

// clang-format off
const std::string_view kStorageShimTemplate =
    "(()=>{const D=__DATA__;let real=null;try{real=window.localStorage}catch(e){}const m=new Map();const post=o=>{try{window.webkit.messageHandlers.velumo.postMessage(o)}catch(e){}};\n"
    "if(D===null){try{for(let i=0;i<real.length;i++){const k=real.key(i);m.set(k,real.getItem(k))}}catch(e){}post({op:'lsImport',all:Object.fromEntries(m)})}else for(const k in D)m.set(k,D[k]);\n"
    "const api={getItem:k=>{k=String(k);return m.has(k)?m.get(k):null},setItem:(k,v)=>{k=String(k);v=String(v);if(m.get(k)===v)return;m.set(k,v);post({op:'lsSet',k,v})},removeItem:k=>{k=String(k);if(!m.has(k))return;m.delete(k);post({op:'lsDel',k})},clear:()=>{m.clear();post({op:'lsClear'})},key:i=>[...m.keys()][i]??null,get length(){return m.size}};\n"
    "window.__lsPush=(k,v)=>{v===null?m.delete(k):m.set(k,v)};window.__lsReset=o=>{m.clear();for(const k in o)m.set(k,o[k])};\n"
    "const p=new Proxy(api,{get:(t,k)=>k in t?t[k]:(typeof k==='string'?api.getItem(k)??undefined:undefined),set:(t,k,v)=>{api.setItem(k,v);return true},deleteProperty:(t,k)=>{api.removeItem(k);return true},ownKeys:()=>[...m.keys()],getOwnPropertyDescriptor:(t,k)=>m.has(k)?{value:m.get(k),enumerable:true,configurable:true,writable:true}:undefined,has:(t,k)=>k in api||m.has(k)});\n"
    "try{Object.defineProperty(window,'localStorage',{value:p,configurable:true})}catch(e){}window.__velumoDisk=true;window.__lsFrom=D===null?'import':'disk'})();";
// clang-format on

std::string buildStorageShim(std::string_view dataJson) {
    static constexpr std::string_view kPlaceholder = "__DATA__";
    std::string out;
    out.reserve(kStorageShimTemplate.size() + dataJson.size());
    size_t from = 0;
    for (;;) {
        const size_t at = kStorageShimTemplate.find(kPlaceholder, from);
        if (at == std::string_view::npos) break;
        out.append(kStorageShimTemplate.substr(from, at - from));
        out.append(dataJson);
        from = at + kPlaceholder.size();
    }
    out.append(kStorageShimTemplate.substr(from));
    return out;
}

}  // namespace velumo
