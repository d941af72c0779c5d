# shellcheck shell=bash
# Reads the table of builds, cmake/builds.tsv (its head says what each field
# holds). Needs ROOT and awk only: scripts/setup reads it on a bare Debian.

# builds FIELDS [FILTER...]: for each build, in the table's order, that
# passes every FILTER, its FIELDS (names joined by commas), separated by
# tabs. A FILTER is FIELD=VALUE (that value) or FIELD~ITEM (ITEM among the
# field's comma-joined items). A name the table lacks fails.
builds() {
    awk -F '\t' -v fields="$1" -v filters="${*:2}" '
        /^#/ || /^$/ { next }
        !named {
            for (i = 1; i <= NF; i++) column[$i] = i
            n = split(fields, wanted, ",")
            for (i = 1; i <= n; i++) if (!(wanted[i] in column)) { print "builds: no field " wanted[i] > "/dev/stderr"; exit 2 }
            m = split(filters, filter, " ")
            for (i = 1; i <= m; i++) {
                if (!match(filter[i], /[=~]/)) { print "builds: not a filter: " filter[i] > "/dev/stderr"; exit 2 }
                name[i] = substr(filter[i], 1, RSTART - 1); how[i] = substr(filter[i], RSTART, 1)
                value[i] = substr(filter[i], RSTART + 1)
                if (!(name[i] in column)) { print "builds: no field " name[i] > "/dev/stderr"; exit 2 }
            }
            named = 1
            next
        }
        {
            for (i = 1; i <= m; i++) {
                field = $column[name[i]]
                if (how[i] == "=" && field != value[i]) next
                if (how[i] == "~" && index("," field ",", "," value[i] ",") == 0) next
            }
            line = ""
            for (i = 1; i <= n; i++) line = line (i > 1 ? "\t" : "") $column[wanted[i]]
            print line
        }' "$ROOT/cmake/builds.tsv"
}
