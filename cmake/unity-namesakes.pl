#!/usr/bin/perl
# unity-namesakes.pl <library> <groups.txt>: groups.txt holds "<group> <source>" lines, one for each
# source that a library compiles in unity batches, the group being the folder (and kind) whose sources
# may share a batch. A source sees what the sources before it in its batch define at file scope (in an
# anonymous namespace, or static): a helper of the same name as another's meets it, and where the two
# take other parameters, a call binds to whichever fits better, silently. Since adding a file shifts
# every later batch, any two sources of one group may meet. Prints each file-scope name that two
# sources of one group define, and fails when there is one.
use strict;
use warnings;

# The names a source defines at namespace scope with internal linkage.
sub FileScopeNames {
    my ($file) = @_;
    open(my $in, '<', $file) or die "$file: $!";
    local $/;
    my $text = <$in>;
    close $in;
    # Comments, literals and preprocessor lines declare nothing.
    $text =~ s{/\*.*?\*/}{ }gs;
    $text =~ s{//[^\n]*}{}g;
    $text =~ s{^[ \t]*#(?:[^\n]*\\\n)*[^\n]*}{}mg;
    $text =~ s{R"([^(]*)\(.*?\)\1"}{""}gs;
    $text =~ s{"(?:[^"\\\n]|\\.)*"}{""}g;
    $text =~ s{'(?:[^'\\\n]|\\.)*'}{''}g;
    my @scopes; # 'anon', 'block', or the name of a named namespace
    my $head = '';
    my %names;
    my $atNamespaceScope = sub { !grep { $_ eq 'block' } @scopes };
    # Anonymous namespaces in two named ones are two: a name is kept with the named ones around it.
    my $enclosing = sub { join('::', grep { $_ ne 'anon' } @scopes) };
    my $inAnonymous = sub { grep { $_ eq 'anon' } @scopes };
    my $nameOf = sub {
        my ($h) = @_;
        $h =~ s/\s+/ /g;
        $h =~ s/^\s+//;
        return undef if $h =~ /^(?:extern\b|using namespace\b|namespace\b|friend\b|static_assert\b|template ?<>)/;
        1 while $h =~ s/<[^<>]*>//g; # template arguments and parameters
        return $1 if $h =~ /^using (\w+) =/;
        return undef if $h =~ /^using\b/; # a using-declaration names another's entity
        return $2 if $h !~ /\(/ && $h =~ /\b(struct|class|union|enum(?: class| struct)?) (\w+)/;
        my ($paren, $eq, $brace) = (index($h, '('), index($h, '='), index($h, '{'));
        if ($paren >= 0 && ($eq < 0 || $paren < $eq) && ($brace < 0 || $paren < $brace)) {
            my $before = substr($h, 0, $paren);
            return undef if $before =~ /\boperator\b/;
            return $before =~ /(\w+)\s*$/ ? $1 : undef;
        }
        my $cut = length $h;
        for my $at ($eq, $brace, index($h, '[')) { $cut = $at if $at >= 0 && $at < $cut }
        return substr($h, 0, $cut) =~ /(\w+)\s*$/ ? $1 : undef;
    };
    my $record = sub {
        my ($h) = @_;
        return unless $atNamespaceScope->();
        return unless $inAnonymous->() || $h =~ /^\s*(?:inline\s+)?static\b/;
        my $name = $nameOf->($h);
        $names{$enclosing->() . '::' . $name} = 1 if defined $name && $name !~ /^(?:static|const|constexpr|inline|void|int|auto)$/;
    };
    while ($text =~ /\G(.*?)([{};])/gs) {
        my ($chunk, $mark) = ($1, $2);
        $head .= $chunk;
        if ($mark eq '{') {
            if ($atNamespaceScope->() && $head =~ /\bnamespace\s*$/) {
                push @scopes, 'anon';
            } elsif ($atNamespaceScope->() && $head =~ /\bnamespace\s+([\w:]+)\s*$/) {
                push @scopes, $1;
            } elsif ($atNamespaceScope->() && $head =~ /^\s*extern\s*""\s*$/) {
                push @scopes, '';
            } else {
                $record->($head);
                push @scopes, 'block';
            }
        } elsif ($mark eq '}') {
            pop @scopes;
        } elsif ($head =~ /\S/) {
            $record->($head);
        }
        $head = '';
    }
    return keys %names;
}

my ($library, $list) = @ARGV;
my %where; # group -> name -> [sources]
open(my $groups, '<', $list) or die "$list: $!";
while (my $line = <$groups>) {
    chomp $line;
    my ($group, $source) = split / /, $line, 2;
    next unless defined $source && $source ne '';
    push @{ $where{$group}{$_} }, $source for FileScopeNames($source);
}
my $bad = 0;
for my $group (sort keys %where) {
    for my $name (sort keys %{ $where{$group} }) {
        my @sources = @{ $where{$group}{$name} };
        next if @sources < 2;
        $bad++;
        print STDERR "$library: $name is defined at file scope by " . scalar(@sources) . " sources that may share a batch:\n";
        print STDERR "  $_\n" for @sources;
    }
}
if ($bad) {
    print STDERR "$bad file-scope name(s) that a unity batch would merge: give each source's helper a name of its own.\n";
    exit 1;
}
