#!/usr/bin/perl
# unity-namesakes.pl <library> <sources.txt>: sources.txt holds the sources that a library compiles in
# unity batches, one a line. A source sees what the sources before it in its batch define at file scope
# (in an anonymous namespace, or static): a helper of the same name as another's meets it, and where the
# two take other parameters, a call binds to whichever fits better, silently. A using-declaration at
# namespace scope brings its entity to every later source, where it meets that source's own helper of
# the name; a using-directive brings a whole namespace; a macro left defined rewrites its name. Since
# adding a file shifts every later batch, and a batch's folder is no bound a maintainer keeps in mind,
# any two sources of a library may meet. Prints each such pair, and fails when there is one.
use strict;
use warnings;

# What a source leaves for its batch: the names it defines at namespace scope with internal linkage, the
# names it brings by using-declarations at namespace scope, its using-directives at namespace scope and
# the macros it leaves defined.
sub FileScope {
    my ($file) = @_;
    open(my $in, '<', $file) or die "$file: $!";
    local $/;
    my $text = <$in>;
    close $in;
    # Comments, literals and preprocessor lines declare nothing.
    $text =~ s{/\*.*?\*/}{ }gs;
    $text =~ s{//[^\n]*}{}g;
    my %macros;
    while ($text =~ /^[ \t]*#[ \t]*(define|undef)[ \t]+(\w+)/mg) {
        if ($1 eq 'define') { $macros{$2} = 1 } else { delete $macros{$2} }
    }
    $text =~ s{^[ \t]*#(?:[^\n]*\\\n)*[^\n]*}{}mg;
    $text =~ s{R"([^(]*)\(.*?\)\1"}{""}gs;
    $text =~ s{"(?:[^"\\\n]|\\.)*"}{""}g;
    $text =~ s{'(?:[^'\\\n]|\\.)*'}{''}g;
    # The lock annotations after a declared name are no names of their own.
    my $annotation = qr/PT_GUARDED_BY|GUARDED_BY|REQUIRES|EXCLUDES|ACQUIRE|RELEASE|TRY_ACQUIRE|RETURN_CAPABILITY|CAPABILITY/;
    $text =~ s{\b(?:$annotation)\s*\([^()]*\)}{ }g;
    my @scopes; # 'anon', 'block', or the name of a named namespace
    my $head = '';
    my (%names, %brought, @directives);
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
        if ($h =~ /^\s*using\s+namespace\s+([\w:]+)\s*$/) {
            push @directives, ($enclosing->() eq '' ? 'global scope' : $enclosing->()) . ": using namespace $1";
            return;
        }
        if ($h =~ /^\s*using\s+(?:typename\s+)?[\w:]*::(\w+)\s*$/) {
            $brought{$enclosing->() . '::' . $1} = 1;
            return;
        }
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
    return { names => [keys %names], brought => [keys %brought], directives => \@directives,
             macros => [sort keys %macros] };
}

my ($library, $list) = @ARGV;
my (%defined, %brought); # name -> [sources]
my @faults;
open(my $sources, '<', $list) or die "$list: $!";
while (my $source = <$sources>) {
    chomp $source;
    next if $source eq '';
    my $scope = FileScope($source);
    push @{ $defined{$_} }, $source for @{ $scope->{names} };
    push @{ $brought{$_} }, $source for @{ $scope->{brought} };
    push @faults, "$source has a using-directive at namespace scope ($_), which reaches every later source of its "
        . "batch: make it in the functions that need it, or name what the source takes"
        for @{ $scope->{directives} };
    push @faults, "$source leaves the macro $_ defined for every later source of its batch: #undef it at its end"
        for @{ $scope->{macros} };
}
for my $name (sort keys %defined) {
    my @sources = @{ $defined{$name} };
    push @faults, "$name is defined at file scope by " . scalar(@sources) . " sources:\n"
        . join("\n", map {"  $_"} @sources) . "\n  give each source's helper a name of its own"
        if @sources > 1;
    my @meets = grep { my $by = $_; !grep { $_ eq $by } @sources } @{ $brought{$name} // [] };
    push @faults, "$name, which " . join(' and ', @sources) . " defines at file scope, is brought by a "
        . "using-declaration of " . join(' and ', @meets) . ": a batch makes it an overload of the other"
        if @meets;
}
if (@faults) {
    print STDERR "$library: $_\n" for @faults;
    print STDERR scalar(@faults) . " thing(s) of ${library}'s sources that a unity batch would let meet.\n";
    exit 1;
}
