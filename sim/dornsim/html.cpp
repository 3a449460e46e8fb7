// The page of a run (--html): the JSON trace of the run, as the shim wrote
// it, in a data block of one self-contained page whose script draws the
// front panel, the timeline and the summary from it. The trace is the one
// source; the page only adds the gateway's LED names, so that an LED that
// ends the run off is drawn too.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dornsim.h"
#include "gateway_facts.h"

namespace dornsim {

namespace {

// Before the title.
constexpr const char kHead[] = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>dornsim: )PAGE";

// After the title, up to the data block.
constexpr const char kStyle[] = R"PAGE(</title>
<style>
:root{--bg:#15181c;--fg:#d8dde3;--dim:#8a939e;--card:#1e2329;--line:#2c333b;--bad:#ff5a52;--ok:#5fd38a}
*{box-sizing:border-box}
body{margin:0;font:13px/1.4 system-ui,sans-serif;background:var(--bg);color:var(--fg)}
header,section{padding:10px 16px}
h1{font-size:16px;margin:0 0 4px}h2{font-size:14px;margin:0 0 8px;color:var(--dim);font-weight:600}
code,pre,.mono{font-family:ui-monospace,monospace;font-size:12px}
.sub{color:var(--dim)}
#panel{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:6px;
 background:#0c0e10;border:1px solid var(--line);border-radius:8px;padding:12px}
.led{display:flex;align-items:center;gap:8px;padding:4px 6px;border-radius:4px;background:var(--card)}
.lamp{flex:none;width:14px;height:14px;border-radius:50%;background:#333a42;border:1px solid #000}
.led[data-state=on] .lamp,.led[data-state=blink] .lamp{background:#38e070;box-shadow:0 0 8px #38e070}
.led[data-state=netdev] .lamp{background:#3aa0ff;box-shadow:0 0 8px #3aa0ff}
.led[data-state=trigger] .lamp{background:#f0b429;box-shadow:0 0 8px #f0b429}
.led .name{font-family:ui-monospace,monospace;font-size:12px}
.led .state{margin-left:auto;color:var(--dim);font-size:11px;text-align:right}
.led[data-state=off] .name{color:var(--dim)}
#strip{position:relative;height:34px;background:var(--card);border:1px solid var(--line);border-radius:4px;margin-bottom:8px}
#strip .tick{position:absolute;top:4px;width:3px;height:18px;margin-left:-1px;border-radius:1px;opacity:.8;cursor:pointer}
#strip .tick.failed{background:var(--bad)!important;top:2px;height:28px;opacity:1}
#strip .axis{position:absolute;bottom:1px;font-size:10px;color:var(--dim)}
#legend span{display:inline-block;margin:0 10px 6px 0;cursor:pointer;user-select:none}
#legend span.hidden{opacity:.35;text-decoration:line-through}
#legend i{display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:4px;vertical-align:-1px}
#cols{display:flex;gap:12px;align-items:flex-start}
#timeline{flex:1;min-width:0;list-style:none;margin:0;padding:0;max-height:70vh;overflow:auto;border:1px solid var(--line);border-radius:4px}
#timeline li{display:flex;gap:8px;padding:2px 6px;border-bottom:1px solid var(--line);cursor:pointer;white-space:nowrap}
#timeline li:hover{background:#252b32}#timeline li.sel{background:#2c3a4a}
#timeline li.failed{background:#3a1e1e}#timeline li.failed .what::after{content:"  FAILED";color:var(--bad);font-weight:700}
#timeline .t{flex:none;width:64px;text-align:right;color:var(--dim)}
#timeline .cat{flex:none;width:76px;font-size:11px;border-radius:3px;text-align:center;color:#111}
#timeline .what{overflow:hidden;text-overflow:ellipsis}
#details{width:380px;flex:none;background:var(--card);border:1px solid var(--line);border-radius:4px;padding:8px;position:sticky;top:8px;max-height:70vh;overflow:auto}
#details table{border-collapse:collapse;width:100%}#details td{vertical-align:top;padding:1px 4px;border-bottom:1px solid var(--line);word-break:break-all}
#details td:first-child{color:var(--dim);white-space:nowrap;word-break:normal}
.c-module{background:#b48ead}.c-offload{background:#88c0d0}.c-counters{background:#8fbcbb}.c-command{background:#ebcb8b}
.c-led{background:#a3be8c}.c-registry{background:#d08770}.c-config{background:#e5a0c0}.c-file{background:#9aa5b1}
.c-log{background:#81a1c1}.c-pause{background:#4c566a;color:#ddd!important}.c-marker{background:#c9b3f0}.c-fault{background:var(--bad)}
.lvl-0,.lvl-1,.lvl-2,.lvl-3{color:var(--bad)}.lvl-4{color:#f0b429}.lvl-5,.lvl-6{color:var(--fg)}.lvl-7{color:var(--dim)}
#summary dl{display:grid;grid-template-columns:max-content 1fr;gap:4px 12px;margin:0}#summary dt{color:var(--dim)}#summary dd{margin:0}
#summary pre{margin:0;white-space:pre-wrap}
#console{margin:0;max-height:50vh;overflow:auto;background:#0c0e10;border:1px solid var(--line);border-radius:4px;padding:8px;white-space:pre-wrap}
.bad{color:var(--bad)}
</style></head><body>
<noscript><p>This page draws the run with its script; the run itself is in the data block below.</p></noscript>
<script type="application/json" id="trace">
)PAGE";

// After the data block: the script that draws the page.
constexpr const char kScript[] = R"PAGE(
</script>
<header><h1 id="title"></h1><div class="sub" id="run"></div></header>
<section><h2>Front panel, as the run ends</h2><div id="panel"></div></section>
<section id="console-section" hidden><h2>Console</h2><pre id="console"></pre></section>
<section id="timeline-section"><h2>Timeline (the run's clock: the pauses it made)</h2><div id="legend"></div><div id="strip"></div>
<div id="cols"><ol id="timeline"></ol><div id="details"><span class="sub">Hover over or select an event to see its details.</span></div></div></section>
<section id="summary"><h2>The gateway after the run</h2><dl id="sum"></dl></section>
<script>
(function(){
"use strict";
var T=JSON.parse(document.getElementById("trace").textContent);
function el(tag,cls,text){var e=document.createElement(tag);if(cls)e.className=cls;if(text!==undefined)e.textContent=text;return e;}
function nl(p){p.appendChild(document.createTextNode("\n"));}
function one(k){for(var i=0;i<T.length;i++)if(T[i].kind===k)return T[i];return null;}
var start=one("start")||{command:[]},sum=one("summary")||{leds:{},modules:[],net:[],files:{},settings:{}},
    exit=one("exit"),unfired=one("unfired"),names=(one("ledset")||{names:[]}).names,con=one("console");
var LEVELS=["emerg","alert","crit","err","warning","notice","info","debug"];
var FILES={"/tmp/interfaces.txt":"registry","/opt/osmira/config/syscfg.cfg":"config"};
function fileCat(p){for(var f in FILES)if(p===f||p.indexOf(f+".tmp")===0)return FILES[f];return "file";}
function ms(us){return (us/1e6).toFixed(3)+" s";}
function trim(s){return String(s).replace(/\n+$/,"");}
function failed(o){
  if(o.errno)return true;
  if(o.kind==="command")return o.status!==0;
  if(o.kind==="insmod"||o.kind==="rmmod"||o.kind==="iflist")return o.result!==0;
  if(o.kind==="ioctl"||o.kind==="mknod")return o.result<0;
  return false;}
// What one event is, on one line.
function describe(o){
  var k=o.kind,p=o.path||"";
  switch(k){
  case "insmod":return ["module","insmod "+o.name+(o.options?" "+o.options:"")+(o.result?" -> "+o.result:"")];
  case "rmmod":return ["module","rmmod "+o.name+(o.result?" -> "+o.result:"")];
  case "iflist":return ["module","port list"+(o.result?" -> "+o.result:"")];
  case "ioctl":{var r=[];if(o.record)for(var f in o.record)r.push(f+"="+o.record[f]);
    return [o.device==="kvoevent"?"counters":"offload",(o.name||o.request)+" -> "+o.result+(o.errno?" "+o.errno:"")+(r.length?"  "+r.join(" "):"")];}
  case "command":return ["command",o.text+"  -> status "+o.status];
  case "syslog":{var lv=o.priority&7;return ["log",LEVELS[lv].toUpperCase()+"  "+trim(o.text),lv];}
  case "sleep":return ["pause","pause "+ms(o.microseconds)+(o.pauses?" ("+o.pauses+" pauses)":"")];
  case "kelda":return ["marker","kelda "+o.what+" "+o.file+":"+o["function"]+":"+o.line];
  case "fault":return ["fault","fault fires: "+o.key];
  case "write":
    if(p.indexOf("/sys/class/leds/")===0){var a=p.slice(16).split("/");return ["led",a[0]+"  "+a[1]+" = "+trim(o.data)];}
    return [fileCat(p),"write "+p+"  "+JSON.stringify(o.data).slice(0,120)];
  case "rename":return [fileCat(o.to),"rename "+o.from+" -> "+o.to];
  case "open":return [fileCat(p),"open "+p];
  default:return [fileCat(p||""),k+" "+p];}}
// The run's events on its clock: pauses move it on.
var ev=[],clock=0,skip={start:1,summary:1,exit:1,unfired:1,ledset:1,iffree:1};
T.forEach(function(o){
  if(skip[o.kind])return;
  if(o.kind==="open"&&!failed(o))return;
  var d=describe(o);ev.push({o:o,t:clock,cat:d[0],what:d[1],lvl:d[2],bad:failed(o)});
  if(o.kind==="sleep")clock+=o.microseconds;});
var total=clock;
document.title="dornsim: "+start.command.join(" ");
document.getElementById("title").textContent=start.command.join(" ");
document.getElementById("run").textContent=(start.guest?"on "+start.guest:"gateway "+start.root+(start.under?" under "+start.under:"")+
  " \u00b7 "+ev.length+" events in "+ms(total))+(exit?" \u00b7 exit status "+exit.status:"");
// A guest keeps no event trace: its console instead of the timeline.
if(con){document.getElementById("console").textContent=con.text;document.getElementById("console-section").hidden=false;}
if(start.guest)document.getElementById("timeline-section").hidden=true;
// The front panel.
var panel=document.getElementById("panel");
names.forEach(function(n){
  var a=sum.leds[n]||{},trig=a.trigger||"none",b=+(a.brightness||0),st,txt,on=+(a.delay_on||0),off=+(a.delay_off||0);
  if(trig==="none"){st=b>0?"on":"off";txt=b>0?"on, brightness "+b:"off";}
  else if(trig==="timer"){st=on>0?"blink":"off";if(on>0&&off===0)st="on";txt="blinking "+on+" ms on / "+off+" ms off";}
  else if(trig==="netdev"){st="netdev";var m=a.mode||["link","rx","tx"].filter(function(x){return a[x]==="1";}).join(" ");
    txt="netdev "+(a.device_name||"(no device)")+(m?" ("+m.trim()+")":"");}
  else{st="trigger";txt="trigger "+trig;}
  if(a.invert==="1")txt+=", inverted";
  var d=el("div","led");d.setAttribute("data-led",n);d.setAttribute("data-state",st);
  var lamp=el("span","lamp");d.appendChild(lamp);d.appendChild(el("span","name",n));d.appendChild(el("span","state",txt));
  d.title=n+": "+txt;panel.appendChild(d);nl(panel);
  if(st==="blink")lamp.setAttribute("data-period",on+off);
  if(st==="blink"&&lamp.animate){var f=on/(on+off);
    lamp.animate([{opacity:1,offset:0},{opacity:1,offset:f},{opacity:.15,offset:f},{opacity:.15,offset:1}],{duration:on+off,iterations:Infinity});}});
// The legend, the strip on the clock and the list.
var cats=[],shown={},list=document.getElementById("timeline"),strip=document.getElementById("strip"),det=document.getElementById("details"),sel=null;
ev.forEach(function(e){if(cats.indexOf(e.cat)<0)cats.push(e.cat);});
var legend=document.getElementById("legend");
cats.forEach(function(c){shown[c]=true;var s=el("span");s.appendChild(el("i","c-"+c));
  s.appendChild(document.createTextNode(c+" "+ev.filter(function(e){return e.cat===c;}).length));
  s.onclick=function(){shown[c]=!shown[c];s.classList.toggle("hidden");ev.forEach(function(e){if(e.cat===c){e.li.hidden=!shown[c];e.tick.hidden=!shown[c];}});};
  legend.appendChild(s);});
var nbad=ev.filter(function(e){return e.bad;}).length;
if(nbad)legend.appendChild(el("span","bad",nbad+" failed"));
function row(tb,k,v){var tr=el("tr");tr.appendChild(el("td","",k));var td=el("td","mono");
  if(v!==null&&typeof v==="object"){var t=el("table");for(var x in v)row(t,x,v[x]);td.appendChild(t);}else td.textContent=String(v);
  tr.appendChild(td);tb.appendChild(tr);}
function show(e){det.textContent="";var h=el("div","",e.what);h.style.fontWeight="600";det.appendChild(h);
  det.appendChild(el("div","sub","at "+ms(e.t)+" \u00b7 "+e.cat+(e.bad?" \u00b7 FAILED":"")));
  var t=el("table");for(var k in e.o)row(t,k,e.o[k]);det.appendChild(t);}
function pick(e){if(sel)sel.li.classList.remove("sel");sel=e;e.li.classList.add("sel");show(e);e.li.scrollIntoView({block:"nearest"});
  if(history.replaceState)history.replaceState(null,"","#event="+ev.indexOf(e));}
ev.forEach(function(e,i){
  var li=el("li",e.bad?"failed":"");li.setAttribute("data-kind",e.o.kind);li.setAttribute("data-cat",e.cat);
  if(e.bad)li.setAttribute("data-failed","1");
  li.appendChild(el("span","t mono",ms(e.t)));li.appendChild(el("span","cat c-"+e.cat,e.cat));
  li.appendChild(el("span","what mono"+(e.lvl!==undefined?" lvl-"+e.lvl:""),e.what));
  li.onmouseenter=function(){show(e);};li.onmouseleave=function(){if(sel)show(sel);};li.onclick=function(){pick(e);};
  e.li=li;list.appendChild(li);nl(list);
  var tk=el("span","tick c-"+e.cat+(e.bad?" failed":""));tk.style.left=(total?e.t/total*100:i/Math.max(ev.length,1)*100)+"%";
  tk.title=ms(e.t)+"  "+e.what;tk.onclick=function(){pick(e);};e.tick=tk;strip.appendChild(tk);});
// An event named in the address (#event=N, as selecting one sets it) starts selected.
var at=/^#event=(\d+)$/.exec(location.hash);
if(at&&ev[+at[1]])pick(ev[+at[1]]);
if(total)[0,.25,.5,.75,1].forEach(function(f){var a=el("span","axis",ms(total*f));a.style.left="calc("+f*100+"% - "+(f*40)+"px)";strip.appendChild(a);});
else{var a=el("span","axis","no pauses in this run: the events in their order");a.style.left="4px";strip.appendChild(a);}
// The summary, as the text trace ends.
var dl=document.getElementById("sum");
function item(k,v,pre){dl.appendChild(el("dt","",k));var d=el("dd");d.appendChild(pre?el("pre","",v):document.createTextNode(v));dl.appendChild(d);nl(dl);}
item("modules loaded, in order",sum.modules.length?sum.modules.join(" "):"(none)");
var lit=Object.keys(sum.leds).filter(function(n){var a=sum.leds[n];return (a.trigger||"none")!=="none"||(a.brightness||"0")!=="0";});
item("LED triggers",lit.length?lit.map(function(n){var a=sum.leds[n],x=[];for(var k in a)if(k!=="trigger")x.push(k+"="+a[k]);
  return n+"  "+(a.trigger||"-")+(x.length?" "+x.join(" "):"");}).join("\n"):"(none)",true);
item("/sys/class/net (ifindex name)",sum.net.length?sum.net.map(function(n){return (n.ifindex>0?n.ifindex+" ":"")+n.name;}).join(", "):"(none)");
var en=sum.engine;
if(en)item("offload engine",en.state==="running"?"running (started by "+en.by+")":en.state==="stopped"?"NOT running (stopped by "+en.by+")":
  en.by?"NOT running ("+en.by+" failed to start it)":"NOT running (never started)");
for(var f in sum.files)item(f,sum.files[f]===null?"(none)":trim(sum.files[f]),true);
var keys=Object.keys(sum.settings||{});
if(!start.guest)item("settings in force",keys.length?keys.map(function(k){return k+"="+sum.settings[k];}).join("\n"):"(none)",true);
if(unfired)item("faults that never fired in this run",Object.keys(unfired.faults).map(function(k){return k+"="+unfired.faults[k];}).join("\n"),true);
if(exit)item("exit status",String(exit.status)+(exit.kept?" (gateway kept in "+exit.kept+")":""));
document.body.setAttribute("data-drawn","1");
document.body.setAttribute("data-drawn-ms",String(Math.round(performance.now())));
})();
</script>
</body></html>
)PAGE";

// Appends s to out with the five characters that HTML text and quoted attributes give a meaning
// replaced by character references, so "R&D" comes out as "R&amp;D". Other bytes pass unchanged,
// which keeps multi-byte UTF-8 whole. It suits the title only: a script element's text is not
// decoded for references, so the data block goes through script_safe instead.
void html_escape(std::string &out, const std::string &s) {
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

// A JSON line fit for a script's data block: every '<' as its escape, so no
// text in it ("</script>", "<!--") can end the block or change how it is read.
void script_safe(std::string &out, const std::string &line) {
    for (const char c : line) {
        if (c == '<') out += "\\u003c";
        else out += c;
    }
}

}  // namespace

// Makes the nameless file that gathers a trace: banner, the shim and finish append JSON lines to
// it, or guest_page writes its own, and write_page reads it back through the same stream. Returns
// null when the file or the stream cannot be made. The caller owns the stream and closes it; since
// the name is gone by then, the system frees the storage with the last open descriptor.
FILE *page_trace_open() {
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, since it would otherwise put the file in the root
    // directory. mkostemp needs the six X at the very end and writes the letters it chose over
    // them, so the name has to be a string that can be changed, and unlink then sees the real
    // name.
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/dornsim-page.XXXXXX";
    // O_APPEND puts each write at the end of the file, whatever the offset is at that moment, so
    // lines from this process and from the program's do not overwrite one another. O_CLOEXEC keeps
    // this descriptor out of the launched program; the duplicate made by trace_for_child lacks
    // that flag and is the one that passes through exec.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0) return nullptr;
    // Nobody else needs the name: the descriptor is all the shim and the page use.
    (void)::unlink(name.c_str());
    // The mode agrees with O_APPEND and allows reading as well, which write_page needs once the
    // writing is over.
    FILE *f = ::fdopen(fd, "a+");
    // When fdopen fails, the descriptor still belongs to this function and would leak. When it
    // succeeds, the stream owns the descriptor and fclose closes both.
    if (f == nullptr) ::close(fd);
    return f;
}

// Puts the whole page together in memory, in the order head, title, style, data block, script, and
// opens the file only when the text is complete. The trace has one JSON object a line; brackets
// and commas added here make it the single array that the script parses. The trace is read from
// its start and left open for the caller to close. A false result comes after a message on
// standard error.
bool write_page(const std::string &file, FILE *trace, const std::vector<std::string> &command) {
    std::string page = kHead;
    for (size_t i = 0; i < command.size(); ++i) {
        if (i > 0) page += ' ';
        // The arguments are joined by single spaces for reading, without shell quoting. The page's
        // script sets the same title again from the start record, so this copy is what shows where
        // scripts do not run.
        html_escape(page, command[i]);
    }
    page += kStyle;
    page += "[";
    // The stream was last used for writing, and C requires a reposition before it may be read.
    // rewind does that and also writes out what is still buffered, such as the text guest_page has
    // just put in without a flush.
    std::rewind(trace);
    std::string line;
    bool first = true;
    // The end of the file is handled like a newline, so a last line without one is still taken.
    // The condition is tested only after the body has run with EOF, which gives that line its
    // turn. c is an int because a byte of value 255 stored in a char could look like EOF.
    for (int c = 0; c != EOF;) {
        c = std::fgetc(trace);
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        // An empty line would leave two commas side by side, which JSON does not allow, and the
        // script would then draw nothing. At the end of the file this continue also ends the loop,
        // since c is EOF by then.
        if (line.empty()) continue;
        // The comma goes before an element and not after it, because JSON allows none after the
        // last. Two lines A and B thus give "[A", a comma and newline, then "B".
        if (!first) page += ",\n";
        script_safe(page, line);
        // The buffer is used again for the next object, so it must be emptied here, or each
        // element would repeat the ones before it.
        line.clear();
        first = false;
    }
    // With no line in the trace, the ledset object is the first element and must not follow a
    // comma; the array is then that one object alone.
    page += first ? "" : ",\n";
    page += "{\"kind\":\"ledset\",\"names\":[";
    // The script draws one lamp for each name in this list, in this order, and looks up its
    // attributes in the summary record. A name without attributes there is drawn as off. The count
    // comes from sizeof, so kLedNames has to stay a true array: with a pointer the division would
    // give a wrong number.
    for (size_t i = 0; i < sizeof dorn::facts::kLedNames / sizeof *dorn::facts::kLedNames; ++i) {
        if (i > 0) page += ',';
        script_safe(page, json_string(dorn::facts::kLedNames[i]));
    }
    page += "]}]";
    page += kScript;

    // "w" empties a page that is already there, and "e" is the C library's close-on-exec flag.
    FILE *out = std::fopen(file.c_str(), "we");
    if (out == nullptr) {
        std::fprintf(stderr, "dornsim: cannot write the page to %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    // The size is passed along with the data, so the write does not depend on a terminating zero.
    // The result is kept for later, because the stream has to be closed even after a short write.
    const bool wrote = std::fwrite(page.data(), 1, page.size(), out) == page.size();
    // fclose stands first in the condition so that it runs in both cases. It writes out the last
    // buffered part, so a full disk may show up only here, after fwrite has reported success.
    if (std::fclose(out) != 0 || !wrote) {
        std::fprintf(stderr, "dornsim: cannot write the page to %s: %s\n", file.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

// A file that cannot be opened reads as empty text, the same as an empty file. guest_page relies
// on this: without a state file it still draws a page, with no modules, LEDs or devices in it.
std::string read_all(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "re")) {
        char buf[4096];
        // The loop ends at the first read that gives nothing, be it the end or an error. append
        // takes the count n because fread does not terminate the buffer, and zero bytes in the
        // file are kept.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Cuts s at each sep and keeps empty fields, so there is one field more than separators: with ','
// as sep, "a,,b" gives "a", "" and "b". Empty input gives one empty field, so the result is never
// empty and guest_page can count on field 0.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    for (size_t b = 0;;) {
        const size_t e = s.find(sep, b);
        // The last field has no separator after it, and npos as the length takes everything that
        // is left.
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) return out;
        b = e + 1;
    }
}

}  // namespace

// Turns the files state, guest, console and status in dir into a short trace of the kind a run
// leaves, with start, summary, console and exit records, and gives it to write_page, so that one
// script draws both sorts of page. The guest member of the start record makes the script hide the
// timeline. The result tells only whether the page was written; the guest's own exit status is
// just a value on it.
bool guest_page(const std::string &dir, const std::string &file, const std::vector<std::string> &command) {
    // The guest's "PAGE<TAB>WHAT<TAB>..." lines: its modules (last loaded
    // first), LED attributes, network devices and the two files' lines.
    std::vector<std::string> modules;
    std::vector<std::pair<std::string, std::string>> leds;  // name, its attributes as JSON members
    std::string net;
    std::vector<std::pair<std::string, std::string>> contents;  // path, content
    for (std::string line : split(read_all(dir + "/state"), '\n')) {
        // Lines may end in a carriage return as well as a newline. Left in place, it would become
        // part of the last field and, for example, of a module's name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = split(line, '\t');
        // Lines without the PAGE mark are passed over, so other output may stand between them. The
        // size check comes first, as the branches below read f[2].
        if (f.size() < 3 || f[0] != "PAGE") continue;
        if (f[1] == "module") {
            // The lines come with the last loaded module first, and the page lists them in load
            // order. Putting each one at the front turns the lines c, b, a into a, b, c.
            modules.insert(modules.begin(), f[2]);
        } else if (f[1] == "led" && f.size() == 5) {
            // Only the latest entry is compared, so the lines of one LED have to stand together; a
            // change of name starts a new entry.
            if (leds.empty() || leds.back().first != f[2]) leds.emplace_back(f[2], "");
            std::string &m = leds.back().second;
            // The attributes gather as finished JSON text. For one LED, a line with trigger and
            // timer and then one with delay_on and 500 give "trigger":"timer","delay_on":"500",
            // and the code below only adds the braces. The values stay strings, as the script
            // expects: it converts numbers itself and compares invert with "1".
            m += (m.empty() ? "" : ",") + json_string(f[3]) + ":" + json_string(f[4]);
        } else if (f[1] == "net" && f.size() == 4) {
            // The index goes in as a number because the script compares it with 0 and shows the
            // name alone when it is not greater. Text that is no number becomes 0 through atol and
            // so has that effect.
            net += std::string(net.empty() ? "" : ",") + "{\"ifindex\":" + std::to_string(std::atol(f[2].c_str())) +
                   ",\"name\":" + json_string(f[3]) + "}";
        } else if (f[1] == "file") {
            // The entry starts with empty text so that a file which exists but has no lines
            // differs from one the guest did not report: the first is drawn empty, the second as
            // "(none)". Later "line" records are added to it only while it is the last entry and
            // the path agrees.
            contents.emplace_back(f[2], "");
        } else if (f[1] == "line" && f.size() >= 4 && !contents.empty() && contents.back().first == f[2]) {
            // Takes everything after the third tab from the line itself, since the text may hold
            // tabs at which split has cut it. The first tab is at 4, after PAGE, so the search
            // from 5 finds the second, after "line", and the next one finds the third, after the
            // path. At least four fields mean that all three tabs exist. The newline removed by
            // the first split is put back.
            contents.back().second += line.substr(line.find('\t', line.find('\t', 5) + 1) + 1) + "\n";
        }
    }
    std::string guest = read_all(dir + "/guest");
    while (!guest.empty() && guest.back() == '\n') guest.pop_back();
    // Each record must stay on one line, because write_page takes a raw newline as the end of an
    // object. The newlines written into the literals here are those ends; text from the guest goes
    // through json_string.
    std::string j = "{\"kind\":\"start\",\"root\":null,\"guest\":" + json_string(guest) + ",\"command\":[";
    for (size_t i = 0; i < command.size(); ++i) j += (i ? "," : "") + json_string(command[i]);
    j += "],\"under\":null}\n{\"kind\":\"summary\",\"modules\":[";
    for (size_t i = 0; i < modules.size(); ++i) j += (i ? "," : "") + json_string(modules[i]);
    j += "],\"leds\":{";
    for (size_t i = 0; i < leds.size(); ++i) j += (i ? "," : "") + json_string(leds[i].first) + ":{" + leds[i].second + "}";
    j += "},\"net\":[" + net + "],\"files\":{";
    // Both paths get a member in the summary whatever the guest reported, in this order, which is
    // also the order the page shows them in.
    const char *const paths[] = {dorn::facts::kRegistry, dorn::facts::kConfigFile};
    for (size_t i = 0; i < 2; ++i) {
        // null stands for a file without an entry. The search does not stop at a match, so the
        // last entry for a path is the one that counts.
        std::string content = "null";
        for (const auto &[p, c] : contents)
            if (p == paths[i]) content = json_string(c);
        j += (i ? "," : "") + json_string(paths[i]) + ":" + content;
    }
    // The settings stay an empty object: the script leaves that item out for a guest.
    j += "},\"settings\":{}}\n{\"kind\":\"console\",\"text\":" + json_string(read_all(dir + "/console")) + "}\n";
    // atol stops at the newline after the number, and empty text gives 0.
    j += "{\"kind\":\"exit\",\"status\":" + std::to_string(std::atol(read_all(dir + "/status").c_str())) + ",\"kept\":null}\n";
    FILE *trace = page_trace_open();
    if (trace == nullptr) {
        std::fprintf(stderr, "dornsim: cannot gather the guest's state: %s\n", std::strerror(errno));
        return false;
    }
    std::fputs(j.c_str(), trace);
    const bool ok = write_page(file, trace, command);
    // write_page does not close the trace, so it is closed here, whether the page was written or
    // not.
    std::fclose(trace);
    return ok;
}

}  // namespace dornsim
