# cmake -DCONFIG_DIR=<config> -DFILES=<a|b/c|...> -DOUTPUT=<list> -P WriteIntegrityList.cmake
# Writes one FileAttributes entry per file: its path below the program folder with backslashes and
# its SHA-256 in upper-case hex, as the product's integrity check reads them.
string(REPLACE "|" ";" files "${FILES}")
set(xml "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CheckFileIntergrity>\n")
foreach(relative IN LISTS files)
    file(SHA256 ${CONFIG_DIR}/${relative} digest)
    string(TOUPPER ${digest} digest)
    string(REPLACE "/" "\\" windows "config/${relative}")
    string(REPLACE "&" "&amp;" windows "${windows}")
    string(REPLACE "\"" "&quot;" windows "${windows}")
    string(REPLACE "<" "&lt;" windows "${windows}")
    string(APPEND xml "    <FileAttributes Path=\"${windows}\" Sha256=\"${digest}\"/>\n")
endforeach()
string(APPEND xml "</CheckFileIntergrity>\n")
file(WRITE ${OUTPUT}.tmp "${xml}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
