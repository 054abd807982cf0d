#!/usr/bin/env bash
# Fails when a text that the programs show has no English form in the catalogue (po/en.po). The texts are
# found in the sources by themselves: every string literal of platform/, image/, app/ and cli/ that holds
# a character outside ASCII (the program's texts are Japanese) must be, or be a piece of, a msgid with a
# msgstr that fills the same placeholders (%s, %d, %1 ...). Comments are not texts; names that are not shown (a font's name) are listed below. The desktop
# entry must give each of its Japanese keys an English form too.
set -euo pipefail
cd "$(dirname "$0")/.."

perl -e '
use strict;
use warnings;
use utf8;
binmode(STDERR, ":encoding(UTF-8)");
my %not_shown = map { $_ => 1 } ("ＭＳ Ｐゴシック");

sub unescape {
    my ($s) = @_;
    $s =~ s/\\(["\\nt])/$1 eq "n" ? "\n" : $1 eq "t" ? "\t" : $1/ge;
    return $s;
}

# The catalogue: msgid and msgstr, each of one or more quoted lines.
my (%english, $field, $id, $str);
my $flush = sub { $english{$id} = $str if defined $id && $id ne "" && defined $str && $str ne ""; };
open(my $po, "<:encoding(UTF-8)", "po/en.po") or die "po/en.po: $!\n";
while (my $line = <$po>) {
    if ($line =~ /^msgid "(.*)"\s*$/) { $flush->(); ($id, $str, $field) = (unescape($1), undef, "id"); }
    elsif ($line =~ /^msgstr "(.*)"\s*$/) { ($str, $field) = (unescape($1), "str"); }
    elsif ($line =~ /^"(.*)"\s*$/ && defined $field) {
        if ($field eq "id") { $id .= unescape($1); } else { $str .= unescape($1); }
    }
}
$flush->();
close($po);

my $missing = 0;
# An English form fills the same placeholders as its text.
for my $text (sort keys %english) {
    my $holders = sub { join(" ", sort($_[0] =~ /%[sd1-9]/g)) };
    next if $holders->($text) eq $holders->($english{$text});
    print STDERR "po/en.po: \"$english{$text}\" does not fill the placeholders of \"$text\"\n";
    $missing++;
}
my @files = split /\n/, `find platform image app cli \\( -name "*.h" -o -name "*.cpp" \\) | sort`;
for my $file (@files) {
    open(my $in, "<:encoding(UTF-8)", $file) or die "$file: $!\n";
    local $/;
    my $code = <$in>;
    close($in);
    # Literals, with adjacent ones joined as the compiler joins them; comments and character literals
    # are passed over.
    my @texts;
    my $joining = 0;
    while ($code =~ m{\G(?:(//[^\n]*)|(/\*.*?\*/)|("(?:[^"\\\n]|\\.)*")|(\x27(?:[^\x27\\\n]|\\.)*\x27)|(\s+)|(.))}gsc) {
        if (defined $3) {
            my $text = unescape(substr($3, 1, -1));
            if ($joining) { $texts[-1] .= $text; } else { push @texts, $text; }
            $joining = 1;
        } elsif (defined $5 || defined $1 || defined $2) {
            # white space and comments keep adjacent literals joined
        } else {
            $joining = 0;
        }
    }
    for my $text (@texts) {
        next unless $text =~ /[^\x00-\x7f]/ && !$not_shown{$text};
        next if grep { index($_, $text) >= 0 } keys %english;
        print STDERR "$file: \"$text\" has no English form in po/en.po\n";
        $missing++;
    }
}

# The desktop entry: a Japanese key without its English (default) form.
open(my $desktop, "<:encoding(UTF-8)", "dist/org.jhqscreen.capture.desktop") or die "desktop entry: $!\n";
my %keys;
while (my $line = <$desktop>) { $keys{$1} = 1 if $line =~ /^([A-Za-z]+(?:\[[^\]]+\])?)=/; }
for my $key (sort keys %keys) {
    next unless $key =~ /^(.*)\[ja\]$/;
    next if $keys{$1};
    print STDERR "desktop entry: $key has no English form $1\n";
    $missing++;
}

binmode(STDOUT, ":encoding(UTF-8)");
if ($missing) { print STDERR "check-catalogue: $missing texts without an English form\n"; exit 1; }
print "every text shown has its English form\n";
'
