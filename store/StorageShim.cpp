/*
 * Builds the script that stands in for localStorage in a page. With data it fills the map `m` from
 * `D`; with null it copies the browser's own storage into `m` and posts it as lsImport. Page
 * writes then go through `put`, which queues pairs in `q` until a microtask or the next posted
 * message flushes them. Setting an equal value or removing a missing key queues nothing, and
 * `clear` drops the pairs still queued. The `__ls` functions on window change `m` without `put`,
 * so what comes in through them is not reported back.
 */
#include "store/StorageShim.h"

namespace velumo {

// clang-format off
const std::string_view kStorageShimTemplate =
    "(()=>{const D=__DATA__;let real=null;try{real=window.localStorage}catch(e){}const m=new Map();let h=null,send=null;try{h=window.webkit.messageHandlers.velumo;send=h.postMessage}catch(e){}const post=o=>{try{send(o)}catch(e){}};let q=null;const flush=()=>{if(q===null)return;const ch=q;q=null;post({op:'lsBatch',ch})},put=(k,v)=>{if(q===null){q=[];queueMicrotask(flush)}q.push(k,v)};try{h.postMessage=o=>{flush();return send(o)}}catch(e){}\n"
    "if(D===null){try{for(let i=0;i<real.length;i++){const k=real.key(i);m.set(k,real.getItem(k))}}catch(e){}post({op:'lsImport',all:Object.fromEntries(m)})}else for(const k in D)m.set(k,D[k]);\n"
    "const need=(a,n)=>{if(a.length<n)throw new TypeError(n+' argument(s) required, but only '+a.length+' present.')};const api={getItem(k){need(arguments,1);k=`${k}`;return m.has(k)?m.get(k):null},setItem(k,v){need(arguments,2);k=`${k}`;v=`${v}`;if(m.get(k)===v)return;m.set(k,v);put(k,v)},removeItem(k){need(arguments,1);k=`${k}`;if(!m.has(k))return;m.delete(k);put(k,null)},clear(){m.clear();if(q!==null)q.length=0;put(null,null)},key(i){need(arguments,1);i>>>=0;return i<m.size?[...m.keys()][i]:null},get length(){return m.size}};\n"
    "window.__lsPush=(k,v)=>{v===null?m.delete(k):m.set(k,v)};window.__lsReset=o=>{m.clear();for(const k in o)m.set(k,o[k])};window.__lsBatch=c=>{for(let i=0;i+1<c.length;i+=2){const k=c[i],v=c[i+1];if(k===null)m.clear();else if(v===null)m.delete(k);else m.set(k,v)}};try{if(window.Storage)Object.setPrototypeOf(api,Storage.prototype)}catch(e){}const S=k=>typeof k==='string';\n"
    "const p=new Proxy(api,{get:(t,k)=>S(k)&&!(k in t)?(m.has(k)?m.get(k):undefined):Reflect.get(t,k),set:(t,k,v)=>{if(!S(k))return Reflect.set(t,k,v);api.setItem(k,v);return true},deleteProperty:(t,k)=>{if(!S(k))return Reflect.deleteProperty(t,k);api.removeItem(k);return true},defineProperty:(t,k,d)=>{if(!S(k))return Reflect.defineProperty(t,k,d);if(!('value'in d||'writable'in d))return false;api.setItem(k,d.value);return true},ownKeys:t=>[...m.keys(),...Reflect.ownKeys(t).filter(k=>!S(k))],getOwnPropertyDescriptor:(t,k)=>!S(k)?Reflect.getOwnPropertyDescriptor(t,k):m.has(k)&&!(k in t)?{value:m.get(k),enumerable:true,configurable:true,writable:true}:undefined,has:(t,k)=>k in t||S(k)&&m.has(k)});\n"
    "try{Object.defineProperty(window,'localStorage',{value:p,configurable:true})}catch(e){}window.__velumoDisk=true;window.__lsFrom=D===null?'import':'disk'})();";
// clang-format on

std::string buildStorageShim(std::string dataJson) {
    static constexpr std::string_view kPlaceholder = "__DATA__";
    // The search runs over the template, not the data, so a stored value that contains the same
    // text stays as it is.
    const size_t at = kStorageShimTemplate.find(kPlaceholder);
    // With {"a":"1"} the script now begins (()=>{const D={"a":"1"} and the append adds the rest,
    // from the semicolon on.
    dataJson.insert(0, kStorageShimTemplate.substr(0, at));
    dataJson.append(kStorageShimTemplate.substr(at + kPlaceholder.size()));
    // Returning the by-value parameter moves it, so the finished text is not copied.
    return dataJson;
}

}  // namespace velumo
