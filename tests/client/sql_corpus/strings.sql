-- Strings end where the server ends them.
select E'a'
'\'';
select 'one'
  'two';
set standard_conforming_strings = off;
select 'a\\b\'cd';
set standard_conforming_strings = on;
select 'a\b';
select $tag$ it's ; a $ body $tag$;
