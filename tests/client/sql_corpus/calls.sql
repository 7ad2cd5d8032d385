-- Calls resolve as the server resolves them.
create procedure p_def(a int, inout b int default 5) language plpgsql as $$ begin b := a + b; end $$;
call p_def(1);
call p_def(1, 2);
create procedure p_ovl(a int, inout r int default null) language plpgsql as $$ begin r := 1; end $$;
create procedure p_ovl(a text, inout r int default null) language plpgsql as $$ begin r := 2; end $$;
call p_ovl(1);
call p_ovl('x');
create procedure p_var(inout r int, variadic a int[]) language plpgsql as $$ begin r := array_length(a, 1); end $$;
call p_var(null, 1, 2, 3);
call p_def(a => 4);
create procedure p_commits() language plpgsql as $$ begin insert into proj values (7, 'c'); commit; end $$;
call p_commits();
select name from proj order by id;
